// The real binary as a subprocess: command line, single-instance lock, bundle
// removal. The tests wait for exit codes and for the single-instance lock,
// whatever runs after start-up.
#include "app/App.h"

#include "HangGuard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandLine_data();
    void commandLine();
    void staleLockOfKilledProcessDoesNotBlock();
    void bundleOptionDeletesOnlyAValidCopy();
    void bundleRules_data();
    void bundleRules();

private:
    // Starts the application in this test's private environment, its output
    // merged into one channel.
    void start(QProcess& p, const QStringList& arguments) const;
    // Starts an instance and waits until it holds the single-instance lock.
    bool startLocked(QProcess& p) const;
    // The process id written in the single-instance lock, 0 when none.
    qint64 lockOwner() const;

    std::unique_ptr<QTemporaryDir> _home;
};

void tst_Startup::init()
{
    _home = std::make_unique<QTemporaryDir>();
    QDir(_home->path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_Startup::start(QProcess& p, const QStringList& arguments) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSARY_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TESSARY_MESSAGE_ANSWER"), QStringLiteral("yes"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl"), arguments);
}

bool tst_Startup::startLocked(QProcess& p) const
{
    start(p, {});
    return p.waitForStarted(kHangGuardMs)
        && QTest::qWaitFor([&] { return lockOwner() == p.processId() || p.state() == QProcess::NotRunning; },
                           kHangGuardMs)
        && lockOwner() == p.processId();
}

qint64 tst_Startup::lockOwner() const
{
    QFile lock(_home->filePath(QStringLiteral("runtime/Tessary.lock")));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

void tst_Startup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("besideLocked"); // another instance holds the lock
    QTest::addColumn<int>("exitCode");      // -1: runs on, holding the lock
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("notSaid");
    QTest::addColumn<int>("atLeastMs");

    const QStringList none;
    const QString running = QStringLiteral("already running");
    QTest::newRow("plain start takes the lock") << none << false << -1 << none << none << 0;
    QTest::newRow("second instance refused")
        << none << true << 1
        << QStringList{"message box: The application is already running.\nyou are allowed to run only one "
                       "instance of the application."}
        << none << 0;
    QTest::newRow("quit runs beside a locked instance")
        << QStringList{"-q", "500"} << true << 0 << none << QStringList{running} << 450;
    QTest::newRow("quit alone takes no lock") << QStringList{"-q", "50"} << false << 0 << none << none << 0;
    QTest::newRow("quit 0 starts normally") << QStringList{"-q", "0"} << false << -1 << none << none << 0;
    QTest::newRow("quit abc starts normally") << QStringList{"-q", "abc"} << false << -1 << none << none << 0;
    QTest::newRow("unknown option fails") << QStringList{"--frobnicate"} << false << 1 << QStringList{"frobnicate"}
                                          << none << 0;
    // Other options are ignored and no lock is taken.
    QTest::newRow("uninstall beside a locked instance")
        << QStringList{"-u", "-q", "99999"} << true << 0
        << QStringList{"Found uninstall arg", "Uninstall extension result: 1"} << QStringList{running} << 0;
}

void tst_Startup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, besideLocked);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);
    QFETCH(int, atLeastMs);

    QProcess first;
    const auto endFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(kHangGuardMs);
    });
    if (besideLocked)
        QVERIFY(startLocked(first));
    const qint64 owner = besideLocked ? first.processId() : 0;

    QProcess p;
    const auto endP = qScopeGuard([&] {
        p.kill();
        p.waitForFinished(kHangGuardMs);
    });
    QElapsedTimer clock;
    clock.start();
    if (exitCode < 0) {
        // A normal start: it takes the lock and stays.
        start(p, arguments);
        QVERIFY(QTest::qWaitFor([&] { return lockOwner() == p.processId() || p.state() == QProcess::NotRunning; },
                                kHangGuardMs));
        QCOMPARE(lockOwner(), p.processId());
        QCOMPARE(p.state(), QProcess::Running);
        return;
    }
    start(p, arguments);
    QVERIFY(p.waitForFinished(kHangGuardMs));
    const qint64 elapsed = clock.elapsed();
    const QByteArray out = p.readAll();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, out.constData());
    QVERIFY2(elapsed >= atLeastMs, qPrintable(QString::number(elapsed)));
    for (const QString& text : said)
        QVERIFY2(out.contains(text.toUtf8()), out.constData());
    for (const QString& text : notSaid)
        QVERIFY2(!out.contains(text.toUtf8()), out.constData());
    // The lock is where it was: none of these takes it.
    QCOMPARE(lockOwner(), owner);
    if (besideLocked)
        QCOMPARE(first.state(), QProcess::Running);
}

void tst_Startup::staleLockOfKilledProcessDoesNotBlock()
{
    QProcess first;
    QVERIFY(startLocked(first));
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(kHangGuardMs));
    QVERIFY(QFile::exists(_home->filePath(QStringLiteral("runtime/Tessary.lock"))));

    QProcess next;
    const auto endNext = qScopeGuard([&] {
        next.kill();
        next.waitForFinished(kHangGuardMs);
    });
    QVERIFY(startLocked(next));
    QCOMPARE(next.state(), QProcess::Running);
}

void tst_Startup::bundleOptionDeletesOnlyAValidCopy()
{
    const QString binary = qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl");
    QTemporaryDir area;
    // An old copy: a folder holding an executable of the same name.
    const QString copy = area.filePath(QStringLiteral("OldCopy"));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/lib")));
    QVERIFY(QFile::copy(binary, copy + QStringLiteral("/TessaryControl")));
    // Something else that must survive.
    const QString other = area.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(other));
    QFile keep(other + QStringLiteral("/keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();

    auto runWithBundle = [&](const QString& path) {
        QProcess p;
        start(p, {QStringLiteral("-b"), path, QStringLiteral("-q"), QStringLiteral("50")});
        QVERIFY(p.waitForFinished(kHangGuardMs));
        QCOMPARE(p.exitCode(), 0);
    };

    runWithBundle(other);
    runWithBundle(area.path() + QStringLiteral("/Documents/../OldCopy"));
    runWithBundle(QStringLiteral("OldCopy"));
    QVERIFY(QFile::exists(other + QStringLiteral("/keep.txt")));
    QVERIFY(QFile::exists(copy + QStringLiteral("/TessaryControl")));

    runWithBundle(copy);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(copy), kHangGuardMs);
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
