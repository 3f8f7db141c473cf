/*
 * Tests BaseSettings, a store that keeps grouped settings as maps under top-level keys. The cases
 * cover its defaults, the format it writes, coalesced saving, failure reporting, and damaged or
 * non-regular settings files. init points QSettings at a fresh temporary folder for each case, and
 * cleanup deletes that folder. Some cases could block, need a fresh parse, or need mounts; these
 * re-run this same executable as a child with a mode flag. main dispatches those flags, the child
 * prints "name: value" lines, and report turns that output into a map the parent checks.
 */
#include "core/BaseSettings.h"

#include "CountedWrites.h"
#include "HangGuard.h"
#include "MessageCounter.h"
#include "MountNamespace.h"
#include "SettingsMapStream.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>

using S = BaseSettings;

namespace {

// Returns the whole content of path, or an empty array when the file cannot be opened, so a
// missing file and an empty one read the same.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file could be opened, truncated and every byte written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The settings a child of this test reports, one "name: value" a line.
QMap<QString, QString> report(const QByteArray& output)
{
    QMap<QString, QString> facts;
    for (const QByteArray& line : output.split('\n')) {
        // A line counts only when ": " follows a non-empty name. A repeated name keeps its last
        // value, since insert replaces. For example, "saved: true" gives saved → "true".
        const int colon = line.indexOf(": ");
        if (colon > 0)
            facts.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
    }
    return facts;
}

} // namespace

// QTest runs each private slot as a case, with init before it and cleanup after it; each _data
// slot feeds its case one row at a time.
class tst_BaseSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshDefaults_data();
    void freshDefaults();
    void singleIntegerGroupsHoldNoMap();
    void storedMapMissingKeysGainsDefaults();
    void nonMapValueReadsAsDefaults();
    void writeStampsAndPersistsWholeMap();
    void concurrentWritersKeepBothKeys();
    void roundTripThroughAnotherProcess();
    void defectiveFileKeepsWhatQtReads_data();
    void defectiveFileKeepsWhatQtReads();
    void nonRegularFileIsNeverOpened_data();
    void nonRegularFileIsNeverOpened();
    void failedWriteIsReportedAndLoggedOnce();
    void failureSlotMayChangeSettings();
    void writeFaultsOnRealFileSystems_data();
    void writeFaultsOnRealFileSystems();
    void burstOfChangesIsCoalesced();
    void pendingChangesWrittenOnDestruction();
    void removedFileStaysRemoved();

private:
    // The folder that native-format QSettings uses for this application under the temporary config
    // path; settingsFile is the .conf file inside it.
    QString settingsFolder() const { return _config->filePath(QStringLiteral("halvern")); }
    QString settingsFile() const { return settingsFolder() + QStringLiteral("/TessaryControl.conf"); }
    // Lists the copies set aside from a damaged or non-regular settings file. AllEntries and
    // System make a folder or FIFO moved aside count, not only regular files.
    QStringList backups() const
    {
        return QDir(settingsFolder())
            .entryList({QStringLiteral("TessaryControl.conf.*.bak")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    }
    // Runs this test program as a child with args (in the mount namespace
    // `mounts` make, if any); its exit code, -1 when it hung.
    int runChild(const QStringList& args, const QList<mountns::Mount>& mounts, QByteArray* output);

    // Owned per case: created in init and deleted, with its files, in cleanup.
    QTemporaryDir* _config = nullptr;
};

void tst_BaseSettings::init()
{
    // Each case gets an empty store of its own (QSettings caches the
    // environment's folder, so set it directly).
    _config = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _config->path());
}

void tst_BaseSettings::cleanup()
{
    // Deleting the QTemporaryDir removes the folder and everything the case left in it.
    delete _config;
    _config = nullptr;
}

void tst_BaseSettings::freshDefaults_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("key");
    QTest::addColumn<QVariant>("expected");

    // Each row is named "group.key" by keyText and stores the enums as int. An invalid QVariant
    // means the key has no default.
    auto row = [](S::Settings g, S::SubSettings k, const QVariant& v) {
        QTest::addRow("%s.%s", qPrintable(S::keyText(g)), qPrintable(S::keyText(k))) << int(g) << int(k) << v;
    };
    row(S::BLELight, S::BLEBrightness, 50);
    row(S::BLELight, S::BLETemperature, 50);
    row(S::General, S::FlipHorizontal, false);
    row(S::General, S::LowPowerMode, false);
    row(S::General, S::StartAtLogin, true);
    // Both overlay groups share these keys; only TextOverlay's margins default to 0.5.
    for (S::Settings g : {S::LogoOverlay, S::TextOverlay}) {
        const double margin = g == S::TextOverlay ? 0.5 : 0.0;
        row(g, S::Enabled, false);
        row(g, S::HAlign, 1);
        row(g, S::VAlign, 32);
        row(g, S::Size, 0.4);
        row(g, S::MarginX, margin);
        row(g, S::MarginY, margin);
        row(g, S::Opacity, 1.0);
        row(g, S::FlipHorizontal, false);
        row(g, S::FlipVertical, false);
        row(g, S::LogoShadowColor, QColor(Qt::black));
        row(g, S::ImageData, QVariant());
    }
    row(S::TextOverlay, S::TextLine1, QStringLiteral("Add text here"));
    row(S::TextOverlay, S::TextLine2, QStringLiteral("Add text here"));
    row(S::TextOverlay, S::TextHAlign, 4);
    row(S::TextOverlay, S::Line1Size, 0.4);
    row(S::TextOverlay, S::Line2Size, 0.2);
    row(S::TextOverlay, S::TextBold, true);
    row(S::TextOverlay, S::TextShadowColor, QColor(Qt::black));
    row(S::TextOverlay, S::TextFillColor, QColor(Qt::white));
    row(S::TextOverlay, S::TextFontFamily, QStringLiteral("Arial"));
    // A text key asked of the logo group has no default, so it reads as invalid.
    row(S::LogoOverlay, S::TextLine1, QVariant());
    row(S::DSPCompressor, S::Enabled, false);
    row(S::DSPCompressor, S::DSP_Strength, 60);
    row(S::DSPBass, S::Enabled, false);
    row(S::DSPBass, S::DSP_Strength, 50);
    row(S::DSPTreble, S::Enabled, false);
    row(S::DSPTreble, S::DSP_Strength, 50);
    row(S::DSPRNN, S::Enabled, false);
    row(S::DSPRNN, S::DSP_Strength, 100);
    row(S::DSPAGC, S::Enabled, true);
    row(S::DSPAGC, S::DSP_Strength, 50);
    // LastModified has no default until a write stamps it.
    row(S::DSPAGC, S::LastModified, QVariant());
}

void tst_BaseSettings::freshDefaults()
{
    QFETCH(int, group);
    QFETCH(int, key);
    QFETCH(QVariant, expected);

    BaseSettings settings;
    const QVariant value = settings.getSubSetting(S::Settings(group), S::SubSettings(key));
    // Validity is checked first, then metaType, so an int 50 cannot pass where a double 50.0 is
    // expected, as Qt 6 QVariant equality compares numbers across types.
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
    }
}

void tst_BaseSettings::singleIntegerGroupsHoldNoMap()
{
    BaseSettings settings;
    // These groups hold one integer each, not a map. Sub-setting reads fail and leave the caller's
    // map as it was, and a sub-setting write returns true yet stores nothing under the group key.
    for (S::Settings g : {S::SkinTone, S::BackgroundBlur, S::CameraRotation, S::FineCameraRotation}) {
        S::SettingsMap map{{QStringLiteral("untouched"), 1}};
        QVERIFY(!settings.getSubSettings(g, map));
        QCOMPARE(map.size(), 1);
        QVERIFY(!settings.getSubSetting(g, S::Enabled).isValid());
        QVERIFY(settings.setSubSetting(g, S::Enabled, true));
        QVERIFY(!settings.contains(S::keyText(g)));
    }
    // Such groups are read and written whole; the second argument of getSetting is the fallback
    // when nothing is stored.
    settings.setSetting(S::SkinTone, 70);
    QCOMPARE(settings.getSetting(S::SkinTone, 50).toInt(), 70);
    QCOMPARE(settings.getSetting(S::BackgroundBlur, 0).toInt(), 0);
}

void tst_BaseSettings::storedMapMissingKeysGainsDefaults()
{
    {
        // What an older version may have stored: one key of the group only.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("halvern"), QStringLiteral("TessaryControl"));
        // Plain QSettings opened with the same scope and names writes into the same file that
        // BaseSettings opens next.
        raw.setValue(QStringLiteral("DSPBass"), QVariantMap{{QStringLiteral("DSP_Strength"), 80}});
        raw.sync();
    }
    BaseSettings settings;
    S::SettingsMap map;
    QVERIFY(settings.getSubSettings(S::DSPBass, map));
    QCOMPARE(map.value(QStringLiteral("DSP_Strength")).toInt(), 80);
    // Enabled was never stored, so it comes from the DSPBass defaults.
    QCOMPARE(map.value(QStringLiteral("Enabled")), QVariant(false));
    // Merged defaults are not written back by a read.
    QCOMPARE(settings.value(QStringLiteral("DSPBass")).toMap().size(), 1);
}

void tst_BaseSettings::nonMapValueReadsAsDefaults()
{
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("halvern"), QStringLiteral("TessaryControl"));
        // A string where a map belongs: every sub-setting of General falls back to its default.
        raw.setValue(QStringLiteral("General"), QStringLiteral("garbage"));
        raw.sync();
    }
    BaseSettings settings;
    QCOMPARE(settings.getSubSetting(S::General, S::StartAtLogin), QVariant(true));
    QCOMPARE(settings.getSubSetting(S::General, S::LowPowerMode), QVariant(false));
}

void tst_BaseSettings::writeStampsAndPersistsWholeMap()
{
    BaseSettings settings;
    // Two clock readings around the write bound the LastModified stamp it adds.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(settings.setSubSetting(S::LogoOverlay, S::Opacity, 0.5));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The stored map holds every default key, not only the one that changed.
    const S::SettingsMap stored = settings.value(QStringLiteral("LogoOverlay")).toMap();
    QCOMPARE(stored.value(QStringLiteral("Opacity")).toDouble(), 0.5);
    for (const QString& key : S::defaults(S::LogoOverlay).keys())
        QVERIFY2(stored.contains(key), qPrintable(key));
    const qint64 stamp = stored.value(QStringLiteral("LastModified")).toLongLong();
    QVERIFY(stamp >= before && stamp <= after);

    // Readers see the change through the cache at once.
    QCOMPARE(settings.getSubSetting(S::LogoOverlay, S::Opacity).toDouble(), 0.5);
}

void tst_BaseSettings::concurrentWritersKeepBothKeys()
{
    BaseSettings settings;
    // Two threads change different keys of the same group map. If a write replaced the map from a
    // stale copy, one key would lose its last value.
    std::thread a([&] {
        for (int i = 0; i < 50; ++i)
            settings.setSubSetting(S::TextOverlay, S::Size, 0.01 * i);
    });
    std::thread b([&] {
        for (int i = 0; i < 50; ++i)
            settings.setSubSetting(S::TextOverlay, S::Opacity, 0.02 * i);
    });
    a.join();
    b.join();
    // Writes any held change before the stored map is read back. The last loop values are 0.01*49
    // = 0.49 and 0.02*49 = 0.98.
    settings.flush();
    const S::SettingsMap stored = settings.value(QStringLiteral("TextOverlay")).toMap();
    QCOMPARE(stored.value(QStringLiteral("Size")).toDouble(), 0.49);
    QCOMPARE(stored.value(QStringLiteral("Opacity")).toDouble(), 0.98);
}

void tst_BaseSettings::roundTripThroughAnotherProcess()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // On Linux, QSettings takes its user config folder from XDG_CONFIG_HOME, so the child, which
    // sets no path itself, writes into this case's folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _config->path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-settings")});
    // Waits up to 20 s for the child; a timeout or a nonzero exit code fails the case.
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);

    BaseSettings settings;
    QCOMPARE(settings.getSubSetting(S::TextOverlay, S::TextLine1).toString(), QStringLiteral("Hello"));
    QCOMPARE(settings.getSubSetting(S::TextOverlay, S::TextFillColor).value<QColor>(), QColor(10, 20, 30));
    QCOMPARE(settings.getSubSetting(S::DSPRNN, S::DSP_Strength).toInt(), 33);
    // Top-level values come back as text from the file on Linux.
    QCOMPARE(settings.getSetting(S::SkinTone, 50).toInt(), 64);
    QCOMPARE(settings.getValue(QStringLiteral("Sliders"), {}).toStringList(), QStringList({"a", "b"}));
}

int tst_BaseSettings::runChild(const QStringList& args, const QList<mountns::Mount>& mounts, QByteArray* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Read by child::useConfig, which points the child's QSettings at this case's folder.
    env.insert(QStringLiteral("TESSARY_CHILD_CONFIG"), _config->path());
    child.setProcessEnvironment(env);
    // Merges standard error into the output, so the child's Qt warnings can be searched along with
    // its reports.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // confine sets the child up to start in a private mount namespace with these mounts.
    if (!mounts.isEmpty())
        mountns::confine(child, mounts);
    child.start(QCoreApplication::applicationFilePath(), args);
    // A child still running after kHangGuardMs is killed and reaped before its output is read, and
    // the caller gets -1.
    const bool ended = child.waitForFinished(kHangGuardMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    *output = child.readAll();
    return ended ? child.exitCode() : -1;
}

void tst_BaseSettings::defectiveFileKeepsWhatQtReads_data()
{
    QTest::addColumn<QByteArray>("damage"); // how the written file is spoilt
    QTest::addColumn<bool>("valuesKept");
    // Qt reports these only once it has read the section, or at once.
    QTest::newRow("unterminated first header") << QByteArray("header") << true;
    QTest::newRow("stray line between the keys") << QByteArray("stray") << true;
    QTest::newRow("binary garbage") << QByteArray("garbage") << false;
}

void tst_BaseSettings::defectiveFileKeepsWhatQtReads()
{
    QFETCH(QByteArray, damage);
    QFETCH(bool, valuesKept);
    {
        // Writes a file with known non-default values, saved by the time settings goes out of
        // scope.
        S settings;
        QVERIFY(settings.setSubSetting(S::General, S::StartAtLogin, false));
        QVERIFY(settings.setSubSetting(S::TextOverlay, S::TextLine1, QStringLiteral("kept")));
    }
    QByteArray bytes = fileBytes(settingsFile());
    // The damage below relies on the "[General]" header being the first line.
    QVERIFY(bytes.startsWith("[General]\n"));
    if (damage == "header") {
        // The first 9 bytes, "[General]", become "[General", leaving the header line "[General\n"
        // without its closing bracket.
        bytes.replace(0, 9, "[General");
    } else if (damage == "stray") {
        // The stray line goes just after the header line, before the first key.
        bytes.insert(bytes.indexOf('\n') + 1, "this line is no key\n");
    } else {
        bytes.clear();
        // A fixed seed makes the 4096 bytes the same on every run; each byte is the top 8 bits of
        // the state.
        quint32 x = 12345;
        for (int i = 0; i < 4096; ++i) {
            x = x * 1103515245u + 12345u;
            bytes.append(char(x >> 24));
        }
    }
    QVERIFY(writeBytes(settingsFile(), bytes));

    // Set up before the damaged file is opened, so the warning about it can be counted.
    MessageCounter logged(QStringLiteral("Settings file ") + settingsFile()
                          + QStringLiteral(" has errors: kept a copy as"));
    {
        S settings;
        // When values are kept, StartAtLogin reads the stored false; with garbage it reads the
        // default true.
        QCOMPARE(settings.getSubSetting(S::General, S::StartAtLogin), QVariant(!valuesKept));
        QCOMPARE(settings.getSubSetting(S::TextOverlay, S::TextLine1).toString(),
                 valuesKept ? QStringLiteral("kept") : QStringLiteral("Add text here"));
        // The user's file as it was, beside it, before anything rewrites it.
        QCOMPARE(backups().size(), 1);
        QCOMPARE(fileBytes(settingsFolder() + QLatin1Char('/') + backups().first()), bytes);
        // Reading must leave the damaged file itself as it was.
        QCOMPARE(fileBytes(settingsFile()), bytes);
    }
    // One warning for the one open.
    QCOMPARE(logged.count(), 1);

    // The next start (a process of its own: this one keeps what it parsed)
    // keeps no second copy of the same file, and its first change rewrites it.
    QByteArray output;
    // --open-store prints what the fresh parse read, then sets LowPowerMode to true.
    QCOMPARE(runChild({QStringLiteral("--open-store")}, {}, &output), 0);
    QVERIFY2(output.contains("has errors: kept a copy as"), output.constData());
    QCOMPARE(report(output).value(QStringLiteral("start at login")), QVariant(!valuesKept).toString());
    QCOMPARE(backups().size(), 1);
    QSettings reread(settingsFile(), QSettings::IniFormat);
    // allKeys forces a parse, so status reflects whether the rewritten file is readable.
    reread.allKeys();
    QCOMPARE(reread.status(), QSettings::NoError);
    const QVariantMap general = reread.value(QStringLiteral("General")).toMap();
    QCOMPARE(general.value(QStringLiteral("StartAtLogin")).toBool(), !valuesKept);
    // This value comes from the child's change.
    QCOMPARE(general.value(QStringLiteral("LowPowerMode")).toBool(), true);
    // Only values parsed from the damaged file carry over into the rewrite, so in the garbage case
    // there is no TextLine1.
    QCOMPARE(reread.value(QStringLiteral("TextOverlay")).toMap().value(QStringLiteral("TextLine1")).toString(),
             valuesKept ? QStringLiteral("kept") : QString());
}

void tst_BaseSettings::nonRegularFileIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("FIFO in a read-only folder") << "fifo" << true;
}

void tst_BaseSettings::nonRegularFileIsNeverOpened()
{
    QFETCH(QString, kind);
    QFETCH(bool, folderReadOnly);
    QVERIFY(QDir().mkpath(settingsFolder()));
    // Mode 0600 gives owner read and write only; mkfifo returns 0 on success. A folder at the
    // file's path is the other non-regular case.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(settingsFile()));
    QList<mountns::Mount> mounts;
    // A read-only mount of the whole folder stops the FIFO from being moved aside.
    if (folderReadOnly)
        mounts << mountns::Mount{mountns::Mount::ReadOnly, settingsFolder(), {}};

    // In a child: opening a FIFO for reading would block it for ever.
    QByteArray output;
    const int code = runChild({QStringLiteral("--open-store")}, mounts, &output);
    // kSkipCode means the child could not get a private mount namespace; the case is skipped, with
    // the child's output as the reason.
    if (code == mountns::kSkipCode)
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromUtf8(output)));
    QVERIFY2(code == 0, output.constData());
    const QMap<QString, QString> facts = report(output);
    // In every row StartAtLogin reads its default true, since nothing was read from the
    // non-regular item.
    QCOMPARE(facts.value(QStringLiteral("start at login")), QStringLiteral("true"));

    const QFileInfo atPath(settingsFile());
    if (folderReadOnly) {
        // Defaults in memory; the user is told where the problem is.
        QVERIFY2(facts.value(QStringLiteral("problem"))
                     .startsWith(settingsFile() + QStringLiteral(" is not a regular file")),
                 output.constData());
        // The FIFO stays at its path, and no copy was made.
        QVERIFY(!atPath.isFile() && atPath.exists());
        QVERIFY(backups().isEmpty());
        return;
    }
    // Otherwise no problem is reported. The item is moved aside as a backup, and the child's
    // change creates a regular file in its place.
    QCOMPARE(facts.value(QStringLiteral("problem")), QString());
    QCOMPARE(facts.value(QStringLiteral("saved")), QStringLiteral("true"));
    QCOMPARE(backups().size(), 1);
    const QFileInfo aside(settingsFolder() + QLatin1Char('/') + backups().first());
    // The backup keeps its kind: a folder stays a folder, and a FIFO is neither a folder nor a
    // file.
    QCOMPARE(aside.isDir(), kind == QLatin1String("folder"));
    QVERIFY(!aside.isFile());
    QVERIFY(atPath.isFile());
    S settings;
    // The child's change of LowPowerMode to true reached the new file.
    QCOMPARE(settings.getSubSetting(S::General, S::LowPowerMode), QVariant(true));
}

void tst_BaseSettings::failedWriteIsReportedAndLoggedOnce()
{
    // A file where the settings folder belongs: no write can succeed, for root too.
    QFile blocker(_config->filePath(QStringLiteral("halvern")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MessageCounter logged(QStringLiteral("Settings could not be written to ") + blocker.fileName()
                          + QStringLiteral("/TessaryControl.conf - ") + blocker.fileName()
                          + QStringLiteral(" is not a folder"));
    S settings;
    // With 0, every change goes to disk at once, so each one here meets the fault.
    settings.setSaveTiming(0);
    QList<QStringList> failures;
    // settings is also the receiver, so the lambda is disconnected when settings is destroyed.
    connect(&settings, &S::saveFailed, &settings, [&failures](const QString& path, const QString& reason) {
        failures << QStringList{path, reason};
    });
    // Both sub-setting writes return false, and setSetting returns nothing. All three belong to
    // one run of failures: one log line and one signal.
    QVERIFY(!settings.setSubSetting(S::BLELight, S::BLEBrightness, 70));
    QVERIFY(!settings.setSubSetting(S::BLELight, S::BLETemperature, 20));
    settings.setSetting(S::SkinTone, 3);
    QCOMPARE(logged.count(), 1);
    QCOMPARE(failures.size(), 1);
    // The reported path is the file QSettings would write, under the blocking file.
    QCOMPARE(failures.first().first(), blocker.fileName() + QStringLiteral("/TessaryControl.conf"));
    QVERIFY(settings.saveFailing());
    // The values stay in memory for this run.
    QCOMPARE(settings.getSubSetting(S::BLELight, S::BLEBrightness), QVariant(70));
    QCOMPARE(settings.getSetting(S::SkinTone, 50).toInt(), 3);

    // Once the fault is gone the next write succeeds, with what failed before,
    // and the next failure is reported again.
    QVERIFY(blocker.remove());
    QVERIFY(settings.setSubSetting(S::General, S::LowPowerMode, true));
    QVERIFY(!settings.saveFailing());
    // A successful write clears the failure text.
    QCOMPARE(settings.saveFailure(), QString());
    QCOMPARE(failures.size(), 1);
    {
        QSettings written(settingsFile(), QSettings::IniFormat);
        // Values set while writes were failing, read back from the file.
        QCOMPARE(written.value(QStringLiteral("BLELight")).toMap().value(QStringLiteral("BLETemperature")).toInt(), 20);
        QCOMPARE(written.value(QStringLiteral("SkinTone")).toInt(), 3);
    }
    // Puts the fault back; a new run of failures is signalled and logged again.
    QVERIFY(QDir(settingsFolder()).removeRecursively());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!settings.setSubSetting(S::General, S::LowPowerMode, false));
    QCOMPARE(failures.size(), 2);
    QCOMPARE(logged.count(), 2);
    QVERIFY(blocker.remove());
}

void tst_BaseSettings::failureSlotMayChangeSettings()
{
    // The failure is emitted on the writing thread: a slot called there that
    // changes a setting writes again, and must not find the failed write
    // still holding the store.
    QFile blocker(_config->filePath(QStringLiteral("halvern")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MessageCounter logged(QStringLiteral("Settings could not be written to "));
    // On the heap: when the writer hangs, the store it holds is left behind.
    auto* settings = new S;
    settings->setSaveTiming(0);
    std::atomic<int> failures{0};
    connect(
        settings, &S::saveFailed, settings,
        [settings, &failures](const QString&, const QString&) {
            ++failures;
            settings->setSubSetting(S::BLELight, S::BLETemperature, 20);
        },
        Qt::DirectConnection);
    // Released only once the write, slot included, has returned. The timed acquire turns a hang
    // into a failure instead of a stuck run.
    std::binary_semaphore done{0};
    std::thread writer([&] {
        settings->setSubSetting(S::BLELight, S::BLEBrightness, 70);
        done.release();
    });
    if (!done.try_acquire_for(std::chrono::milliseconds(kHangGuardMs))) {
        // A hung thread cannot be joined; detaching leaves it and the heap store behind so the
        // rest of the run continues.
        writer.detach();
        QFAIL("the write from the failure's slot hung");
    }
    writer.join();
    // The second write failed too, but as part of the same run of failures.
    QCOMPARE(failures.load(), 1);
    QCOMPARE(logged.count(), 1);
    // The slot's value stays in memory even though its write failed.
    QCOMPARE(settings->getSubSetting(S::BLELight, S::BLETemperature), QVariant(20));
    QVERIFY(blocker.remove());
    delete settings;
}

void tst_BaseSettings::writeFaultsOnRealFileSystems_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // what the reason given must contain
    QTest::newRow("read-only folder") << "read-only folder"
                                      << "Read-only file system";
    QTest::newRow("read-only file") << "read-only file"
                                    << "Read-only file system";
    // The check only needs "space" somewhere in the reason.
    QTest::newRow("full disk") << "full disk"
                               << "space";
}

// Root writes anything a permission allows no one: these faults come from
// mounts, made in a child's private mount namespace (a read-only binding of
// the folder or the file, a small tmpfs that the child fills).
void tst_BaseSettings::writeFaultsOnRealFileSystems()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QList<mountns::Mount> mounts;
    QVERIFY(QDir().mkpath(settingsFolder()));
    if (fault == QLatin1String("full disk")) {
        // A 64 KiB tmpfs over the folder, which the child fills until writes fail.
        mounts << mountns::Mount{mountns::Mount::Tmpfs, settingsFolder(), "size=64k"};
    } else {
        {
            // The read-only rows need an existing file, since the child reports "file unchanged"
            // as true only for non-empty content.
            S settings;
            QVERIFY(settings.setSubSetting(S::TextOverlay, S::TextLine1, QStringLiteral("before")));
        }
        // "read-only file" binds over just the file; the other row binds over the whole folder.
        const QString target = fault == QLatin1String("read-only file") ? settingsFile() : settingsFolder();
        mounts << mountns::Mount{mountns::Mount::ReadOnly, target, {}};
    }
    QByteArray output;
    const int code = runChild({QStringLiteral("--write-fault"), fault}, mounts, &output);
    if (code == mountns::kSkipCode)
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromUtf8(output)));
    QVERIFY2(code == 0, output.constData());
    const QMap<QString, QString> facts = report(output);
    // A fact the child never printed reads as "<missing>", so no check can pass on an absent
    // value.
    auto fact = [&facts](const char* name) { return facts.value(QLatin1String(name), QStringLiteral("<missing>")); };
    // Both changes during the fault are refused, reported once, with the
    // file and the reason; the file keeps what it held.
    QCOMPARE(fact("first change saved"), QStringLiteral("false"));
    QCOMPARE(fact("second change saved"), QStringLiteral("false"));
    QCOMPARE(fact("failures reported"), QStringLiteral("1"));
    QCOMPARE(fact("reported file"), settingsFile());
    QVERIFY2(fact("reported reason").contains(reason), output.constData());
    QCOMPARE(fact("file unchanged"), QStringLiteral("true"));
    // Once the fault is gone the next change is saved with the earlier ones.
    QCOMPARE(fact("later change saved"), QStringLiteral("true"));
    QCOMPARE(fact("still failing"), QStringLiteral("false"));
    QCOMPARE(fact("failures reported"), QStringLiteral("1"));
    // Shows TextLine1, TextLine2 and LowPowerMode as read back: the two failed changes arrive with
    // the later one.
    QCOMPARE(fact("file holds"), QStringLiteral("during 1|during 2|true"));
}

void tst_BaseSettings::burstOfChangesIsCoalesced()
{
    // setPath is per format, so the CountedWrites format also needs this case's folder.
    QSettings::setPath(CountedWrites::format(), QSettings::UserScope, _config->path());
    qint64 clock = 1000;
    S settings(CountedWrites::format());
    // A 250 ms interval measured on a clock the test advances by hand, so the timing does not
    // depend on the machine.
    settings.setSaveTiming(250, [&clock] { return clock; });
    const int before = CountedWrites::count();
    // Counts only the writes made after this point.
    auto written = [before] { return CountedWrites::count() - before; };

    // The first change of a burst goes to disk at once, the rest wait for
    // the interval; readers see every one, each with a newer stamp.
    qint64 stamp = 0;
    for (int v = 1; v <= 30; ++v) {
        QVERIFY(settings.setSubSetting(S::LogoOverlay, S::Opacity, v / 100.0));
        QCOMPARE(settings.getSubSetting(S::LogoOverlay, S::Opacity).toDouble(), v / 100.0);
        const qint64 next = settings.getSubSetting(S::LogoOverlay, S::LastModified).toLongLong();
        QVERIFY2(next > stamp, qPrintable(QStringLiteral("%1 after %2").arg(next).arg(stamp)));
        stamp = next;
        // Thirty changes 5 apart run from 1000 to 1145, inside one interval, so only the first is
        // written.
        clock += 5;
    }
    QCOMPARE(written(), 1);
    // Flushing (the slider let go, the application quitting) writes the rest.
    settings.flush();
    // One write for all 29 held changes.
    QCOMPARE(written(), 2);
    QCOMPARE(settings.value(QStringLiteral("LogoOverlay")).toMap().value(QStringLiteral("Opacity")).toDouble(), 0.30);
    settings.flush();
    // Nothing is held, so a second flush writes nothing.
    QCOMPARE(written(), 2);

    // A burst that goes on: the held changes reach the disk when the
    // interval is over, not only at the end.
    clock += 240;
    QVERIFY(settings.setSubSetting(S::LogoOverlay, S::Opacity, 0.5));
    QCOMPARE(written(), 2);
    QTRY_COMPARE(written(), 3);
    QCOMPARE(settings.value(QStringLiteral("LogoOverlay")).toMap().value(QStringLiteral("Opacity")).toDouble(), 0.5);
    // After a quiet interval the next change is written at once.
    clock += 250;
    // 1640 is 250 after 1390, a full interval, so this change is written at once.
    settings.setSetting(S::SkinTone, 40);
    QCOMPARE(written(), 4);
}

void tst_BaseSettings::pendingChangesWrittenOnDestruction()
{
    {
        S settings;
        // A clock stuck at 0 never lets an interval pass. Only the first change is written at
        // once; the rest wait for the destructor.
        settings.setSaveTiming(250, [] { return qint64(0); });
        QVERIFY(settings.setSubSetting(S::DSPBass, S::DSP_Strength, 10));
        QVERIFY(settings.setSubSetting(S::DSPBass, S::DSP_Strength, 90));
        // setValueLocked stores a plain top-level value, and it is held and written like the
        // sub-setting changes.
        settings.setValueLocked(QStringLiteral("Sliders"), QStringList({"b", "a"}));
        QCOMPARE(settings.getValue(QStringLiteral("Sliders"), {}).toStringList(), QStringList({"b", "a"}));
    }
    // A new store reads what the destroyed one wrote.
    S reopened;
    QCOMPARE(reopened.getSubSetting(S::DSPBass, S::DSP_Strength), QVariant(90));
    QCOMPARE(reopened.getValue(QStringLiteral("Sliders"), {}).toStringList(), QStringList({"b", "a"}));
}

void tst_BaseSettings::removedFileStaysRemoved()
{
    {
        S settings;
        // Same stuck clock, so the second change is still held when the file is removed.
        settings.setSaveTiming(250, [] { return qint64(0); });
        QVERIFY(settings.setSubSetting(S::DSPBass, S::DSP_Strength, 10));
        // Held back when the user uninstalls, and one more after.
        QVERIFY(settings.setSubSetting(S::DSPBass, S::DSP_Strength, 20));
        // Removes the file even with a change held, and stops all later saving.
        QVERIFY(settings.removeFileAndStopSaving());
        QVERIFY(!QFileInfo::exists(settingsFile()));
        QVERIFY(settings.setSubSetting(S::DSPTreble, S::DSP_Strength, 30));
        // Neither the held change nor the one made after it recreates the file, whether by flush
        // or by destruction.
        settings.flush();
        // What the running application reads stays.
        QCOMPARE(settings.getSubSetting(S::DSPBass, S::DSP_Strength), QVariant(20));
        QCOMPARE(settings.getSubSetting(S::DSPTreble, S::DSP_Strength), QVariant(30));
    }
    QVERIFY(!QFileInfo::exists(settingsFile()));
}

// Children: what runs in a process of its own, its findings on the standard output.
namespace child {

// Prints one "name: value" line and flushes it at once, so the parent sees it even if the child
// later hangs and is killed.
void say(const char* name, const QString& value)
{
    std::printf("%s: %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

QString yesNo(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Points native-format QSettings at the folder the parent passed, matching the parent's
// settingsFolder.
void useConfig()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("TESSARY_CHILD_CONFIG"));
}

// Prints the unusable-file problem, StartAtLogin as read, and whether a change of LowPowerMode to
// true was saved.
int openStore()
{
    useConfig();
    S settings;
    say("problem", settings.unusableFileProblem());
    say("start at login", settings.getSubSetting(S::General, S::StartAtLogin).toString());
    say("saved", yesNo(settings.setSubSetting(S::General, S::LowPowerMode, true)));
    return 0;
}

int writeFault(const QString& fault)
{
    useConfig();
    // The same paths as the parent's settingsFolder and settingsFile.
    const QString folder = qEnvironmentVariable("TESSARY_CHILD_CONFIG") + QStringLiteral("/halvern");
    const QString path = folder + QStringLiteral("/TessaryControl.conf");
    const QString filler = folder + QStringLiteral("/filler");
    S settings;
    settings.setSaveTiming(0);
    int failures = 0;
    // Each failure signal bumps the count and prints the file and the reason.
    QObject::connect(&settings, &S::saveFailed, &settings, [&](const QString& file, const QString& reason) {
        ++failures;
        say("reported file", file);
        say("reported reason", reason);
    });
    if (fault == QLatin1String("full disk")) {
        // On the fresh tmpfs this first write must succeed, so there is a file to keep unchanged.
        // Exit codes 2 and 3 tell setup failures apart from check failures.
        if (!settings.setSubSetting(S::TextOverlay, S::TextLine1, QStringLiteral("before")))
            return 2;
        QFile fill(filler);
        if (!fill.open(QIODevice::WriteOnly))
            return 3;
        const QByteArray block(1024, 'x');
        // Fills the tmpfs with 1 KiB blocks until a write or flush falls short.
        while (fill.write(block) == block.size() && fill.flush()) {}
    }
    const QByteArray before = fileBytes(path);
    say("first change saved", yesNo(settings.setSubSetting(S::TextOverlay, S::TextLine1, QStringLiteral("during 1"))));
    say("second change saved", yesNo(settings.setSubSetting(S::TextOverlay, S::TextLine2, QStringLiteral("during 2"))));
    say("failures reported", QString::number(failures));
    // An empty "before" means there was no file to compare, which counts as changed.
    say("file unchanged", yesNo(!before.isEmpty() && fileBytes(path) == before));

    // Removing the filler or unmounting the read-only binding lifts the fault. umount2 with flags
    // 0 is a plain unmount; the child exits with 4 if it fails.
    if (fault == QLatin1String("full disk"))
        QFile::remove(filler);
    else if (::umount2(QFile::encodeName(fault == QLatin1String("read-only file") ? path : folder).constData(), 0) != 0)
        return 4;
    // This change also carries the two held, failed changes to disk.
    say("later change saved", yesNo(settings.setSubSetting(S::General, S::LowPowerMode, true)));
    say("still failing", yesNo(settings.saveFailing()));
    say("failures reported", QString::number(failures));
    // Parsed directly as INI to see what reached the file.
    QSettings written(path, QSettings::IniFormat);
    const auto text = written.value(QStringLiteral("TextOverlay")).toMap();
    say("file holds",
        text.value(QStringLiteral("TextLine1")).toString() + QLatin1Char('|')
            + text.value(QStringLiteral("TextLine2")).toString() + QLatin1Char('|')
            + written.value(QStringLiteral("General")).toMap().value(QStringLiteral("LowPowerMode")).toString());
    return 0;
}

} // namespace child

// A mode flag in argv selects a child role; anything else runs the tests. Each role creates a
// QCoreApplication before using QSettings and signals.
int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--open-store") == 0) {
        QCoreApplication app(argc, argv);
        return child::openStore();
    }
    // With argc 3, the fault's name is the second argument.
    if (argc == 3 && qstrcmp(argv[1], "--write-fault") == 0) {
        QCoreApplication app(argc, argv);
        return child::writeFault(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 2 && qstrcmp(argv[1], "--write-settings") == 0) {
        QCoreApplication app(argc, argv);
        // Values that roundTripThroughAnotherProcess reads back; any held change is written when
        // settings is destroyed on return.
        BaseSettings settings;
        settings.setSubSetting(S::TextOverlay, S::TextLine1, QStringLiteral("Hello"));
        settings.setSubSetting(S::TextOverlay, S::TextFillColor, QColor(10, 20, 30));
        settings.setSubSetting(S::DSPRNN, S::DSP_Strength, 33);
        settings.setSetting(S::SkinTone, 64);
        settings.setValueLocked(QStringLiteral("Sliders"), QStringList({"a", "b"}));
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_BaseSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BaseSettings.moc"
