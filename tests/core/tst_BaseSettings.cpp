#include "core/BaseSettings.h"

#include "MessageCounter.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using S = BaseSettings;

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
    void unparsableFileIsKeptAsBackup();
    void failedWriteIsReportedAndLoggedOnce();

private:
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
    delete _config;
    _config = nullptr;
}

void tst_BaseSettings::freshDefaults_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("key");
    QTest::addColumn<QVariant>("expected");

    auto row = [](S::Settings g, S::SubSettings k, const QVariant& v) {
        QTest::addRow("%s.%s", qPrintable(S::keyText(g)), qPrintable(S::keyText(k))) << int(g) << int(k) << v;
    };
    row(S::BLELight, S::BLEBrightness, 50);
    row(S::BLELight, S::BLETemperature, 50);
    row(S::General, S::FlipHorizontal, false);
    row(S::General, S::LowPowerMode, false);
    row(S::General, S::StartAtLogin, true);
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
    row(S::DSPAGC, S::LastModified, QVariant());
}

void tst_BaseSettings::freshDefaults()
{
    QFETCH(int, group);
    QFETCH(int, key);
    QFETCH(QVariant, expected);

    BaseSettings settings;
    const QVariant value = settings.getSubSetting(S::Settings(group), S::SubSettings(key));
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
    }
}

void tst_BaseSettings::singleIntegerGroupsHoldNoMap()
{
    BaseSettings settings;
    for (S::Settings g : {S::SkinTone, S::BackgroundBlur, S::CameraRotation, S::FineCameraRotation}) {
        S::SettingsMap map{{QStringLiteral("untouched"), 1}};
        QVERIFY(!settings.getSubSettings(g, map));
        QCOMPARE(map.size(), 1);
        QVERIFY(!settings.getSubSetting(g, S::Enabled).isValid());
        QVERIFY(settings.setSubSetting(g, S::Enabled, true));
        QVERIFY(!settings.contains(S::keyText(g)));
    }
    settings.setSetting(S::SkinTone, 70);
    QCOMPARE(settings.getSetting(S::SkinTone, 50).toInt(), 70);
    QCOMPARE(settings.getSetting(S::BackgroundBlur, 0).toInt(), 0);
}

void tst_BaseSettings::storedMapMissingKeysGainsDefaults()
{
    {
        // What an older version may have stored: one key of the group only.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("halvern"), QStringLiteral("TessaryControl"));
        raw.setValue(QStringLiteral("DSPBass"), QVariantMap{{QStringLiteral("DSP_Strength"), 80}});
        raw.sync();
    }
    BaseSettings settings;
    S::SettingsMap map;
    QVERIFY(settings.getSubSettings(S::DSPBass, map));
    QCOMPARE(map.value(QStringLiteral("DSP_Strength")).toInt(), 80);
    QCOMPARE(map.value(QStringLiteral("Enabled")), QVariant(false));
    // Merged defaults are not written back by a read.
    QCOMPARE(settings.value(QStringLiteral("DSPBass")).toMap().size(), 1);
}

void tst_BaseSettings::nonMapValueReadsAsDefaults()
{
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("halvern"), QStringLiteral("TessaryControl"));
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
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(settings.setSubSetting(S::LogoOverlay, S::Opacity, 0.5));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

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
    const S::SettingsMap stored = settings.value(QStringLiteral("TextOverlay")).toMap();
    QCOMPARE(stored.value(QStringLiteral("Size")).toDouble(), 0.49);
    QCOMPARE(stored.value(QStringLiteral("Opacity")).toDouble(), 0.98);
}

void tst_BaseSettings::roundTripThroughAnotherProcess()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _config->path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-settings")});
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

void tst_BaseSettings::unparsableFileIsKeptAsBackup()
{
    const QString folder = _config->filePath(QStringLiteral("halvern"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/TessaryControl.conf");
    const QByteArray damaged = "[General]\nBLELight=1\n[unterminated\nkey=2\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings file .* could not be read; kept as .*\\.bak and starting from defaults$")));
    {
        S settings;
        QCOMPARE(settings.getSubSetting(S::BLELight, S::BLEBrightness), QVariant(50));
        QVERIFY(settings.setSubSetting(S::BLELight, S::BLEBrightness, 70));
    }
    const QStringList backups = QDir(folder).entryList({QStringLiteral("TessaryControl.conf.*.bak")}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QFile backup(folder + QLatin1Char('/') + backups.first());
    QVERIFY(backup.open(QIODevice::ReadOnly));
    QCOMPARE(backup.readAll(), damaged);
    S reopened;
    QCOMPARE(reopened.getSubSetting(S::BLELight, S::BLEBrightness), QVariant(70));
}

void tst_BaseSettings::failedWriteIsReportedAndLoggedOnce()
{
    // A file where the settings folder belongs: no write can succeed, for root too.
    QFile blocker(_config->filePath(QStringLiteral("halvern")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MessageCounter logged(QStringLiteral("Settings could not be written to ") + blocker.fileName()
                          + QStringLiteral("/TessaryControl.conf - cannot create it in "));
    S settings;
    QVERIFY(!settings.setSubSetting(S::BLELight, S::BLEBrightness, 70));
    QVERIFY(!settings.setSubSetting(S::BLELight, S::BLETemperature, 20));
    settings.setSetting(S::SkinTone, 3);
    QCOMPARE(logged.count(), 1);
    // The value stays in memory for this run.
    QCOMPARE(settings.getSubSetting(S::BLELight, S::BLEBrightness), QVariant(70));
}

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--write-settings") == 0) {
        QCoreApplication app(argc, argv);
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
