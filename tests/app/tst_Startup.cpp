// The real binary as a subprocess: command line, single-instance lock, bundle removal.
#include "app/App.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void quitOptionRunsBesideALockedInstance();
    void secondInstanceRefused();
    void unknownOptionFails();
    void uninstallOptionLogsResultAndExits();
    void staleLockOfKilledProcessDoesNotBlock();
    void staleSettingsLockRemovedAtStart_data();
    void staleSettingsLockRemovedAtStart();
    void invalidQuitValueStartsNormally();
    void bundleOptionDeletesOnlyAValidCopy();
    void bundleRules_data();
    void bundleRules();

private:
    QProcessEnvironment environment() const;
    QString binary() const;
    bool waitForLine(QProcess& p, const QByteArray& text, int ms);

    std::unique_ptr<QTemporaryDir> _home;
};

void tst_Startup::init()
{
#ifndef TESSARY_TEST_SEAMS
    // A message box of the real binary would wait for a click forever.
    QSKIP("needs a build with -DTESSARY_TEST_SEAMS=ON (scripts/test.sh turns it on)");
#endif
    _home = std::make_unique<QTemporaryDir>();
    QDir(_home->path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment tst_Startup::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSARY_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TESSARY_MESSAGE_ANSWER"), QStringLiteral("yes"));
    return env;
}

QString tst_Startup::binary() const
{
    return qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl");
}

bool tst_Startup::waitForLine(QProcess& p, const QByteArray& text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray seen;
    while (clock.elapsed() < ms) {
        p.waitForReadyRead(50);
        seen += p.readAll();
        if (seen.contains(text))
            return true;
        if (p.state() == QProcess::NotRunning)
            return seen.contains(text);
    }
    return false;
}

void tst_Startup::quitOptionRunsBesideALockedInstance()
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(binary(), {});
    QVERIFY(waitForLine(first, "PermissionsWidget", 10000));

    QProcess quitter;
    quitter.setProcessEnvironment(environment());
    quitter.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    quitter.start(binary(), {QStringLiteral("-q"), QStringLiteral("500")});
    QVERIFY(quitter.waitForFinished(10000));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(quitter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quitter.exitCode(), 0);
    QVERIFY2(elapsed >= 450, qPrintable(QString::number(elapsed)));
    const QByteArray out = quitter.readAll();
    QVERIFY(!out.contains("already running"));
    QVERIFY(!out.contains("PermissionsWidget")); // no start-up check

    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

void tst_Startup::secondInstanceRefused()
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(binary(), {});
    QVERIFY(waitForLine(first, "PermissionsWidget", 10000));

    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(binary(), {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAll().contains(
        "message box: The application is already running.\nyou are allowed to run only one instance of the application."));

    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

void tst_Startup::unknownOptionFails()
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(binary(), {QStringLiteral("--frobnicate")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAll().contains("frobnicate"));
}

void tst_Startup::uninstallOptionLogsResultAndExits()
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(binary(), {});
    QVERIFY(waitForLine(first, "PermissionsWidget", 10000));

    // Other options are ignored and no lock is taken.
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(binary(), {QStringLiteral("-u"), QStringLiteral("-q"), QStringLiteral("99999")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAll();
    QVERIFY2(out.contains("Found uninstall arg"), out.constData());
    QVERIFY2(out.contains("Uninstall extension result: 1"), out.constData());
    QVERIFY(!out.contains("already running"));

    first.kill();
    first.waitForFinished();
}

void tst_Startup::staleLockOfKilledProcessDoesNotBlock()
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(binary(), {});
    QVERIFY(waitForLine(first, "PermissionsWidget", 10000));
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(QFile::exists(_home->filePath(QStringLiteral("runtime/Tessary.lock"))));

    QProcess next;
    next.setProcessEnvironment(environment());
    next.setProcessChannelMode(QProcess::MergedChannels);
    next.start(binary(), {});
    QVERIFY(waitForLine(next, "PermissionsWidget", 10000));
    QCOMPARE(next.state(), QProcess::Running);
    next.kill();
    next.waitForFinished();
}

void tst_Startup::staleSettingsLockRemovedAtStart_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("removed");
    // Killed while taking the lock: the file exists but says nothing.
    QTest::newRow("empty") << "empty" << true;
    QTest::newRow("garbled") << "garbled" << true;
    QTest::newRow("owner gone") << "owner gone" << true;
    QTest::newRow("held by a running writer") << "held" << false;
}

// A settings lock left by a killed process would stall the next settings
// write (and every reader behind it) for half a minute.
void tst_Startup::staleSettingsLockRemovedAtStart()
{
    QFETCH(QString, lock);
    QFETCH(bool, removed);
    const QString dir = _home->filePath(QStringLiteral("config/halvern"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/TessaryControl.conf.lock");
    QLockFile held(path);
    if (lock == QLatin1String("held")) {
        QVERIFY(held.tryLock(0));
    } else {
        QByteArray content;
        if (lock == QLatin1String("garbled")) {
            content = "not a lock\n";
        } else if (lock == QLatin1String("owner gone")) {
            // A real lock's contents, naming a process that has ended.
            QVERIFY(held.tryLock(0));
            QFile own(path);
            QVERIFY(own.open(QIODevice::ReadOnly));
            content = own.readAll();
            own.close();
            held.unlock();
            QProcess gone;
            gone.start(QStringLiteral("true"), {});
            QVERIFY(gone.waitForStarted());
            const qint64 pid = gone.processId();
            QVERIFY(gone.waitForFinished());
            content = QByteArray::number(pid) + content.mid(content.indexOf('\n'));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY(QFile::exists(path));

    QProcess app;
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(binary(), {});
    QVERIFY(waitForLine(app, "PermissionsWidget", 10000));
    QCOMPARE(QFile::exists(path), !removed);
    app.kill();
    app.waitForFinished();
}

void tst_Startup::invalidQuitValueStartsNormally()
{
    for (const QString& value : {QStringLiteral("0"), QStringLiteral("abc")}) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(binary(), {QStringLiteral("-q"), value});
        // A normal start takes the lock and runs the start-up check.
        QVERIFY2(waitForLine(p, "PermissionsWidget", 10000), qPrintable(value));
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished();
    }
}

void tst_Startup::bundleOptionDeletesOnlyAValidCopy()
{
    QTemporaryDir area;
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // An old copy: a bundle listing its executable and a library.
    const QString copy = area.filePath(QStringLiteral("OldCopy"));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/lib")));
    QVERIFY(QFile::copy(binary(), copy + QStringLiteral("/TessaryControl")));
    write(copy + QStringLiteral("/lib/libold.so"), "old");
    write(copy + QStringLiteral("/TessaryControl.bundle"), "TessaryControl bundle 1\nTessaryControl\nlib/libold.so\n");
    // Something else that must survive.
    const QString other = area.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(other));
    write(other + QStringLiteral("/keep.txt"), "");
    // The application copied by hand into a folder of other programs: no
    // manifest, so nothing there is the application's to delete.
    const QString bin = area.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(binary(), bin + QStringLiteral("/TessaryControl")));
    write(bin + QStringLiteral("/notes.txt"), "keep");
    write(bin + QStringLiteral("/other-tool"), "#!/bin/sh\n");

    auto runWithBundle = [&](const QString& path) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(binary(), {QStringLiteral("-b"), path, QStringLiteral("-q"), QStringLiteral("50")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    };

    runWithBundle(other);
    runWithBundle(area.path() + QStringLiteral("/Documents/../OldCopy"));
    runWithBundle(QStringLiteral("OldCopy"));
    runWithBundle(bin);
    QVERIFY(QFile::exists(other + QStringLiteral("/keep.txt")));
    QVERIFY(QFile::exists(copy + QStringLiteral("/TessaryControl")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/TessaryControl")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/notes.txt")));

    // A bundle manifest beside foreign files: the listed files go, the rest stays.
    write(bin + QStringLiteral("/TessaryControl.bundle"), "TessaryControl bundle 1\nTessaryControl\n");
    runWithBundle(bin);
    QVERIFY(!QFile::exists(bin + QStringLiteral("/TessaryControl")));
    QVERIFY(!QFile::exists(bin + QStringLiteral("/TessaryControl.bundle")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/notes.txt")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/other-tool")));

    runWithBundle(copy);
    QVERIFY(!QFile::exists(copy));
    QVERIFY(QFile::exists(other + QStringLiteral("/keep.txt")));
}

void tst_Startup::bundleRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removable");

    QTest::newRow("a copy") << "copy" << true;
    QTest::newRow("relative") << "relative" << false;
    QTest::newRow("with ..") << "dotdot" << false;
    QTest::newRow("through a symlink") << "symlink" << false;
    QTest::newRow("no executable") << "empty" << false;
    QTest::newRow("executable is a symlink") << "linkedexe" << false;
    QTest::newRow("the running copy") << "running" << false;
    QTest::newRow("parent of the running copy") << "runningparent" << false;
    QTest::newRow("the installed copy") << "installed" << false;
    QTest::newRow("missing") << "missing" << false;
}

void tst_Startup::bundleRules()
{
    QFETCH(QString, path);
    QFETCH(bool, removable);

    QTemporaryDir area;
    const QString base = area.path();
    auto makeCopy = [&](const QString& dir) {
        QDir().mkpath(dir);
        QFile exe(dir + QStringLiteral("/TessaryControl"));
        exe.open(QIODevice::WriteOnly);
        exe.close();
        exe.setPermissions(exe.permissions() | QFile::ExeOwner);
    };
    makeCopy(base + QStringLiteral("/copy"));
    makeCopy(base + QStringLiteral("/running/TessaryControl.d"));
    makeCopy(base + QStringLiteral("/running"));
    makeCopy(base + QStringLiteral("/opt/TessaryControl"));
    QDir().mkpath(base + QStringLiteral("/empty"));
    QFile::link(base + QStringLiteral("/copy"), base + QStringLiteral("/symlink"));
    QDir().mkpath(base + QStringLiteral("/linkedexe"));
    QFile::link(base + QStringLiteral("/copy/TessaryControl"), base + QStringLiteral("/linkedexe/TessaryControl"));

    QString candidate;
    if (path == QLatin1String("relative"))
        candidate = QStringLiteral("copy");
    else if (path == QLatin1String("dotdot"))
        candidate = base + QStringLiteral("/empty/../copy");
    else if (path == QLatin1String("running"))
        candidate = base + QStringLiteral("/running");
    else if (path == QLatin1String("runningparent"))
        candidate = base;
    else if (path == QLatin1String("installed"))
        candidate = base + QStringLiteral("/opt/TessaryControl");
    else
        candidate = base + QLatin1Char('/') + path;

    QCOMPARE(App::isRemovableBundleCopy(candidate, base + QStringLiteral("/running"),
                                        base + QStringLiteral("/opt/TessaryControl"), QStringLiteral("TessaryControl")),
             removable);
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
