// The real binary as a subprocess: command line, single-instance lock, bundle
// removal. The tests wait for exit codes and for the single-instance lock,
// whatever runs after start-up.
#include "app/App.h"
#include "app/CommandLine.h"

#include "HangGuard.h"
#include "MountNamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test runs the built TessaryControl binary as a child process, or calls CommandLine
// directly, in a fresh temporary home, and judges it only by exit code, merged output, files left
// behind and the process id in the single-instance lock.
class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void commandLine_data();
    void commandLine();
    void staleLockOfKilledProcessDoesNotBlock();
    void staleSettingsLockRemovedAtStart_data();
    void staleSettingsLockRemovedAtStart();
    void lockFallbackIsPrivate_data();
    void lockFallbackIsPrivate();
    void settingsPathThatIsNoFile_data();
    void settingsPathThatIsNoFile();
    void bundleOptionDeletesOnlyAValidCopy();
    void bundleRules_data();
    void bundleRules();
    void withoutADisplay_data();
    void withoutADisplay();

private:
    // Starts the application in this test's private environment, its output
    // merged into one channel; adjust changes that environment.
    void start(QProcess& p, const QStringList& arguments,
               const std::function<void(QProcessEnvironment&)>& adjust = {}) const;
    // Starts an instance and waits until it holds the single-instance lock.
    bool startLocked(QProcess& p) const;
    // The process id written in the single-instance lock, 0 when none.
    qint64 lockOwner() const;

    // Created anew by init before every test function and every data row, so no lock, settings or
    // folder carries over; replacing it deletes the previous directory.
    std::unique_ptr<QTemporaryDir> _home;
};

// The skip in init skips every test function of the class, since QtTest runs init before each one.
void tst_Startup::init()
{
#ifndef TESSARY_TEST_SEAMS
    // A message box of the real binary would wait for a click forever.
    QSKIP("needs a build with -DTESSARY_TEST_SEAMS=ON (scripts/test.sh turns it on)");
#endif
    // Assigning a new pointer destroys the old QTemporaryDir, which removes its whole tree.
    _home = std::make_unique<QTemporaryDir>();
    // The runtime folder is made owner-only (0700), as a per-user runtime directory is expected to
    // be; start points XDG_RUNTIME_DIR here, so the lock lands at runtime/Tessary.lock, where
    // lockOwner reads it.
    QDir(_home->path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_Startup::start(QProcess& p, const QStringList& arguments,
                        const std::function<void(QProcessEnvironment&)>& adjust) const
{
    // The child inherits the test's environment, and the entries below override only what must be
    // private or headless.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSARY_PLATFORM"), QStringLiteral("sim"));
    // Settings go under config, so a conf file or conf lock made by a test is the one the child
    // sees.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home->filePath(QStringLiteral("runtime")));
    // Message boxes are answered without a click; their text still appears in the output, which
    // the "said" checks search.
    env.insert(QStringLiteral("TESSARY_MESSAGE_ANSWER"), QStringLiteral("yes"));
    // adjust runs last, so it can override or remove any entry set above, as lockFallbackIsPrivate
    // does with XDG_RUNTIME_DIR.
    if (adjust)
        adjust(env);
    p.setProcessEnvironment(env);
    // stdout and stderr share one buffer, so a single readAll holds everything the child said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Returns without waiting for the process to start; each caller waits in its own way.
    p.start(qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl"), arguments);
}

// The wait ends on whichever comes first, the lock naming the child or the child exiting; the last
// check tells them apart, so a child that exits or times out yields false.
bool tst_Startup::startLocked(QProcess& p) const
{
    start(p, {});
    return p.waitForStarted(kHangGuardMs)
        && QTest::qWaitFor([&] { return lockOwner() == p.processId() || p.state() == QProcess::NotRunning; },
                           kHangGuardMs)
        && lockOwner() == p.processId();
}

// QLockFile writes the owner's pid on its first line; a file holding "1234\n..." gives 1234, and a
// missing file or a non-numeric line gives 0 (toLongLong fails to 0).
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
    // When true, an instance is started first and must hold the lock for the whole row.
    QTest::addColumn<bool>("besideLocked"); // another instance holds the lock
    QTest::addColumn<int>("exitCode");      // -1: runs on, holding the lock
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("notSaid");
    // Lower bound on the run time, used where -q sets how long the child runs before quitting.
    QTest::addColumn<int>("atLeastMs");

    const QStringList none;
    const QString running = QStringLiteral("already running");
    // Exit code -1 sends the row down the long-running branch: the child must end up owning the
    // lock and still be running.
    QTest::newRow("plain start takes the lock") << none << false << -1 << none << none << 0;
    QTest::newRow("second instance refused")
        << none << true << 1
        << QStringList{"message box: The application is already running.\nyou are allowed to run only one "
                       "instance of the application."}
        << none << 0;
    // "-q 500" must not end before 450 ms, leaving 50 ms of slack for timer granularity, and must
    // not report the held lock as "already running".
    QTest::newRow("quit runs beside a locked instance")
        << QStringList{"-q", "500"} << true << 0 << none << QStringList{running} << 450;
    // Exits 0 with no instance beside it, yet lockOwner must still read 0 afterwards.
    QTest::newRow("quit alone takes no lock") << QStringList{"-q", "50"} << false << 0 << none << none << 0;
    // A zero or non-numeric quit time is expected to fall back to an ordinary start that takes the
    // lock.
    QTest::newRow("quit 0 starts normally") << QStringList{"-q", "0"} << false << -1 << none << none << 0;
    QTest::newRow("quit abc starts normally") << QStringList{"-q", "abc"} << false << -1 << none << none << 0;
    // Exit code 1 and the option's name in the output.
    QTest::newRow("unknown option fails") << QStringList{"--frobnicate"} << false << 1 << QStringList{"frobnicate"}
                                          << none << 0;
    // Other options are ignored and no lock is taken.
    QTest::newRow("uninstall beside a locked instance")
        << QStringList{"-u", "-q", "99999"} << true << 0
        << QStringList{"Found uninstall arg", "Uninstall extension result: 1"} << QStringList{running} << 0;
}

// Expected exit codes of zero or more take the second path: wait for the exit, then check code,
// timing, output and that the lock is unchanged.
void tst_Startup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, besideLocked);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);
    QFETCH(int, atLeastMs);

    QProcess first;
    // The guards kill both children even when a QVERIFY returns early; they run in reverse order,
    // so p ends before first.
    const auto endFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(kHangGuardMs);
    });
    if (besideLocked)
        QVERIFY(startLocked(first));
    // The owner the lock must show after p ends: first's pid when it holds the lock, otherwise 0
    // (no lock file).
    const qint64 owner = besideLocked ? first.processId() : 0;

    QProcess p;
    const auto endP = qScopeGuard([&] {
        p.kill();
        p.waitForFinished(kHangGuardMs);
    });
    // Started before p is launched, so elapsed includes process start-up and can only overstate
    // the run time, which is fine for a lower bound.
    QElapsedTimer clock;
    clock.start();
    if (exitCode < 0) {
        // A normal start: it takes the lock and stays.
        start(p, arguments);
        // Same wait-for-lock-or-exit rule as startLocked; the two checks after it tell which one
        // happened.
        QVERIFY(QTest::qWaitFor([&] { return lockOwner() == p.processId() || p.state() == QProcess::NotRunning; },
                                kHangGuardMs));
        QCOMPARE(lockOwner(), p.processId());
        QCOMPARE(p.state(), QProcess::Running);
        return;
    }
    start(p, arguments);
    // Unlike the branch above, these rows must end on their own within the guard time.
    QVERIFY(p.waitForFinished(kHangGuardMs));
    const qint64 elapsed = clock.elapsed();
    const QByteArray out = p.readAll();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // QVERIFY2 prints the child's output on failure, which usually names the cause.
    QVERIFY2(p.exitCode() == exitCode, out.constData());
    QVERIFY2(elapsed >= atLeastMs, qPrintable(QString::number(elapsed)));
    for (const QString& text : said)
        QVERIFY2(out.contains(text.toUtf8()), out.constData());
    for (const QString& text : notSaid)
        QVERIFY2(!out.contains(text.toUtf8()), out.constData());
    // The lock is where it was: none of these takes it.
    QCOMPARE(lockOwner(), owner);
    // The locked instance must survive the row, not only keep its lock file.
    if (besideLocked)
        QCOMPARE(first.state(), QProcess::Running);
}

// SIGKILL gives the holder no chance to delete its lock, leaving a file that names a dead pid.
void tst_Startup::staleLockOfKilledProcessDoesNotBlock()
{
    QProcess first;
    QVERIFY(startLocked(first));
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(kHangGuardMs));
    // Proves the next start really meets a leftover file, not an empty runtime folder.
    QVERIFY(QFile::exists(_home->filePath(QStringLiteral("runtime/Tessary.lock"))));

    QProcess next;
    const auto endNext = qScopeGuard([&] {
        next.kill();
        next.waitForFinished(kHangGuardMs);
    });
    // startLocked passes only if the new child's pid replaces the dead one in the lock.
    QVERIFY(startLocked(next));
    QCOMPARE(next.state(), QProcess::Running);
}

void tst_Startup::staleSettingsLockRemovedAtStart_data()
{
    // Selects how the leftover settings lock is made before the app starts.
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("removed");
    // Killed while taking the lock: the file exists but says nothing.
    QTest::newRow("empty") << "empty" << true;
    // Content that is not a pid at all.
    QTest::newRow("garbled") << "garbled" << true;
    QTest::newRow("owner gone") << "owner gone" << true;
    // This test process holds a live lock, so its pid is a running process.
    QTest::newRow("held by a running writer") << "held" << false;
}

// A settings lock left by a killed process would stall the next settings
// write (and every reader behind it) for half a minute.
void tst_Startup::staleSettingsLockRemovedAtStart()
{
    // The settings lock sits beside the conf file under config/halvern, named as QLockFile names
    // it for QSettings.
    QFETCH(QString, lock);
    QFETCH(bool, removed);
    const QString dir = _home->filePath(QStringLiteral("config/halvern"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/TessaryControl.conf.lock");
    // Declared outside the branches so that in the "held" row the lock stays taken until the test
    // ends.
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
            // Running "true" to completion gives the pid of a process known to have ended.
            gone.start(QStringLiteral("true"), {});
            QVERIFY(gone.waitForStarted());
            const qint64 pid = gone.processId();
            QVERIFY(gone.waitForFinished());
            // Only the first line is replaced: with content "5678\nrest" and pid 9012, mid keeps
            // "\nrest" and the result is "9012\nrest".
            content = QByteArray::number(pid) + content.mid(content.indexOf('\n'));
        }
        // In the "empty" row content stays empty, giving a zero-length file; the QFile closes and
        // flushes at the end of this block, before the app starts.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY(QFile::exists(path));

    QProcess app;
    const auto endApp = qScopeGuard([&] {
        app.kill();
        app.waitForFinished(kHangGuardMs);
    });
    // Holding the single-instance lock shows the app is up, yet the removal is still polled below
    // rather than assumed done by then.
    QVERIFY(startLocked(app));
    if (removed)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), kHangGuardMs);
    else
        QVERIFY(QFile::exists(path));
}

void tst_Startup::lockFallbackIsPrivate_data()
{
    // True when the private cache folder already exists and belongs to another user.
    QTest::addColumn<bool>("cacheFolderTaken"); // by another user
    QTest::newRow("shared fallback unusable") << false;
    QTest::newRow("private folder belongs to another user") << true;
}

// Without XDG_RUNTIME_DIR, where Qt's own fallback in the shared temporary
// folder cannot be used: a lock there under a fixed name (anyone's file
// there) must not decide whether the application starts.
void tst_Startup::lockFallbackIsPrivate()
{
    QFETCH(bool, cacheFolderTaken);
    // tmp stands in for the shared temporary folder via TMPDIR, and cache for XDG_CACHE_HOME.
    const QString tmp = _home->filePath(QStringLiteral("tmp"));
    const QString cache = _home->filePath(QStringLiteral("cache"));
    const QString folder = cache + QStringLiteral("/TessaryControl");
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(cache));
    // The user name is needed to build "runtime-<name>", the fallback runtime path in TMPDIR.
    const passwd* me = ::getpwuid(::geteuid());
    QVERIFY(me);
    // A plain file at that fallback path keeps it from being used as a folder.
    QFile taken(tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(me->pw_name));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    // A lock under the fixed name in the shared folder, held by this test process, stands for
    // another user's live lock.
    QLockFile someoneElses(tmp + QStringLiteral("/Tessary.lock"));
    QVERIFY(someoneElses.tryLock(0));
    if (cacheFolderTaken) {
        // Handing a folder to another uid needs root; other users skip this row.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkdir(folder));
        // 65534 is passed as both uid and gid; this only needs to differ from the running user.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }
    // The variables below send the expected lock to cache/TessaryControl/Tessary.lock.
    auto adjust = [&](QProcessEnvironment& env) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    };
    const QString lock = folder + QStringLiteral("/Tessary.lock");
    // Same reading as lockOwner, but at the fallback path.
    auto owner = [&lock] {
        QFile f(lock);
        return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toLongLong() : 0;
    };

    QProcess p;
    const auto endP = qScopeGuard([&] {
        p.kill();
        p.waitForFinished(kHangGuardMs);
    });
    start(p, {}, adjust);
    QVERIFY(p.waitForStarted(kHangGuardMs));
    if (cacheFolderTaken) {
        // No private place: it runs unguarded and leaves the folder alone.
        QByteArray out;
        // readAll drains the buffer, so output is appended on every poll to find the message once
        // it arrives.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += p.readAll();
                return out.contains("No private folder for the single-instance lock")
                    || p.state() == QProcess::NotRunning;
            },
            kHangGuardMs));
        QVERIFY2(p.state() == QProcess::Running, out.constData());
        // The app must not write into a folder another user owns.
        QVERIFY(QDir(folder).isEmpty());
        return;
    }
    QVERIFY(
        QTest::qWaitFor([&] { return owner() == p.processId() || p.state() == QProcess::NotRunning; }, kHangGuardMs));
    QVERIFY2(p.state() == QProcess::Running, p.readAll().constData());
    QCOMPARE(owner(), p.processId());
    const QFileInfo info(folder);
    // The folder must belong to the running user.
    QCOMPARE(info.ownerId(), ::geteuid());
    // On Unix Qt reports the User bits as the current user's view of the file and they duplicate
    // the Owner bits, so they are masked out before requiring exactly owner read, write and
    // execute.
    QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The lock still keeps a second instance out.
    QProcess second;
    start(second, {}, adjust);
    QVERIFY(second.waitForFinished(kHangGuardMs));
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(p.state(), QProcess::Running);
}

void tst_Startup::settingsPathThatIsNoFile_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("FIFO") << false;
    QTest::newRow("FIFO in a read-only folder") << true;
}

// A FIFO where the settings file belongs would block the first read for
// ever: the application starts anyway, and says so once when it cannot keep
// settings.
void tst_Startup::settingsPathThatIsNoFile()
{
    QFETCH(bool, folderReadOnly);
    const QString folder = _home->filePath(QStringLiteral("config/halvern"));
    const QString path = folder + QStringLiteral("/TessaryControl.conf");
    QVERIFY(QDir().mkpath(folder));
    // A FIFO with no writer blocks any reader opening it, which is the case under test.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QProcess p;
    const auto endP = qScopeGuard([&] {
        p.kill();
        p.waitForFinished(kHangGuardMs);
    });
    // The child sees the folder read-only in its own mount namespace; if that cannot be set up it
    // exits with mountns::kSkipCode, handled below.
    if (folderReadOnly)
        mountns::confine(p, {mountns::Mount{mountns::Mount::ReadOnly, folder, {}}});
    start(p, {});
    QVERIFY(p.waitForStarted(kHangGuardMs));
    QByteArray out;
    const QByteArray told = "message box: Your settings cannot be kept: " + QFile::encodeName(path)
        + " is not a regular file and cannot be moved aside";
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += p.readAll();
            // Waits for the lock and, in the read-only row, for the message too, because the
            // message may arrive after the lock is taken.
            return (lockOwner() == p.processId() && (!folderReadOnly || out.contains(told)))
                || p.state() == QProcess::NotRunning;
        },
        kHangGuardMs));
    // Picks up output that came after the last poll, so the count below sees all of it.
    out += p.readAll();
    if (p.exitCode() == mountns::kSkipCode && p.state() == QProcess::NotRunning)
        QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromUtf8(out)));
    QVERIFY2(p.state() == QProcess::Running, out.constData());
    QCOMPARE(lockOwner(), p.processId());
    // The message is expected exactly once when the FIFO cannot be moved aside, never when it can.
    QCOMPARE(out.count(told), folderReadOnly ? 1 : 0);
    // QDir::System is required because a FIFO is not listed as a file; the moved-aside FIFO keeps
    // its type under a .bak name.
    const QStringList aside = QDir(folder).entryList({QStringLiteral("TessaryControl.conf.*.bak")}, QDir::System);
    QCOMPARE(aside.size(), folderReadOnly ? 0 : 1);
}

void tst_Startup::bundleOptionDeletesOnlyAValidCopy()
{
    const QString binary = qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl");
    QTemporaryDir area;
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // An old copy: a bundle listing its executable and a library.
    const QString copy = area.filePath(QStringLiteral("OldCopy"));
    QVERIFY(QDir().mkpath(copy + QStringLiteral("/lib")));
    QVERIFY(QFile::copy(binary, copy + QStringLiteral("/TessaryControl")));
    write(copy + QStringLiteral("/lib/libold.so"), "old");
    // Manifest layout used here: a header line, then paths relative to the bundle folder.
    write(copy + QStringLiteral("/TessaryControl.bundle"), "TessaryControl bundle 1\nTessaryControl\nlib/libold.so\n");
    // Something else that must survive.
    const QString other = area.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(other));
    write(other + QStringLiteral("/keep.txt"), "");
    // The application copied by hand into a folder of other programs: no
    // manifest, so nothing there is the application's to delete.
    const QString bin = area.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(binary, bin + QStringLiteral("/TessaryControl")));
    write(bin + QStringLiteral("/notes.txt"), "keep");
    write(bin + QStringLiteral("/other-tool"), "#!/bin/sh\n");

    // "-q 50" makes each run end by itself; every run, deleting or not, must exit 0.
    auto runWithBundle = [&](const QString& path) {
        QProcess p;
        start(p, {QStringLiteral("-b"), path, QStringLiteral("-q"), QStringLiteral("50")});
        QVERIFY(p.waitForFinished(kHangGuardMs));
        QCOMPARE(p.exitCode(), 0);
    };

    // A folder without a manifest, a path through "..", and a relative path each must leave
    // everything in place.
    runWithBundle(other);
    runWithBundle(area.path() + QStringLiteral("/Documents/../OldCopy"));
    runWithBundle(QStringLiteral("OldCopy"));
    // A copy with no manifest beside other programs must not be removed.
    runWithBundle(bin);
    QVERIFY(QFile::exists(other + QStringLiteral("/keep.txt")));
    QVERIFY(QFile::exists(copy + QStringLiteral("/TessaryControl")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/TessaryControl")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/notes.txt")));

    // A bundle manifest beside foreign files: the listed files go, the rest stays.
    write(bin + QStringLiteral("/TessaryControl.bundle"), "TessaryControl bundle 1\nTessaryControl\n");
    runWithBundle(bin);
    // The manifest file itself is removed along with the files it lists.
    QVERIFY(!QFile::exists(bin + QStringLiteral("/TessaryControl")));
    QVERIFY(!QFile::exists(bin + QStringLiteral("/TessaryControl.bundle")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/notes.txt")));
    QVERIFY(QFile::exists(bin + QStringLiteral("/other-tool")));

    runWithBundle(copy);
    // Polled, so deletion that completes after the child exits is still seen.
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

// Calls the rule directly, with base/running as the running copy's folder, base/opt/TessaryControl
// as the installed folder and TessaryControl as the executable name.
void tst_Startup::bundleRules()
{
    QFETCH(QString, path);
    QFETCH(bool, removable);

    QTemporaryDir area;
    const QString base = area.path();
    // A copy here is a folder holding an empty file named TessaryControl with the owner-execute
    // bit set.
    auto makeCopy = [&](const QString& dir) {
        QDir().mkpath(dir);
        QFile exe(dir + QStringLiteral("/TessaryControl"));
        exe.open(QIODevice::WriteOnly);
        exe.close();
        exe.setPermissions(exe.permissions() | QFile::ExeOwner);
    };
    makeCopy(base + QStringLiteral("/copy"));
    // A valid copy nested inside the running copy's folder.
    makeCopy(base + QStringLiteral("/running/TessaryControl.d"));
    makeCopy(base + QStringLiteral("/running"));
    makeCopy(base + QStringLiteral("/opt/TessaryControl"));
    QDir().mkpath(base + QStringLiteral("/empty"));
    // A symlink to a valid copy, which must not count as removable.
    QFile::link(base + QStringLiteral("/copy"), base + QStringLiteral("/symlink"));
    QDir().mkpath(base + QStringLiteral("/linkedexe"));
    // A folder whose executable is a symlink into the valid copy.
    QFile::link(base + QStringLiteral("/copy/TessaryControl"), base + QStringLiteral("/linkedexe/TessaryControl"));

    QString candidate;
    // Rows whose candidate is not simply base/<row> are mapped here; "relative" is deliberately
    // not absolute.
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

    QCOMPARE(CommandLine::isRemovableBundleCopy(candidate, base + QStringLiteral("/running"),
                                                base + QStringLiteral("/opt/TessaryControl"),
                                                QStringLiteral("TessaryControl")),
             removable);
}

void tst_Startup::withoutADisplay_data()
{
    // QT_QPA_PLATFORM for the child; an empty value leaves it unset.
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<QString>("display"); // DISPLAY; empty: unset
    QTest::newRow("no display at all") << ""
                                       << "";
    QTest::newRow("X11 asked for, none set") << "xcb"
                                             << "";
    // A display number nothing listens on.
    QTest::newRow("a display nobody serves") << ""
                                             << ":4093";
}

// The environment is built here rather than in start, because start would set the offscreen
// platform this test must avoid.
void tst_Startup::withoutADisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both X11 and Wayland variables are removed so no graphical session is inherited.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    // No TESSARY_MESSAGE_ANSWER is set, so the expected failure must come before any message box.
    env.insert(QStringLiteral("TESSARY_PLATFORM"), QStringLiteral("sim"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home->filePath(QStringLiteral("runtime")));
    QProcess p;
    const auto end = qScopeGuard([&] {
        p.kill();
        p.waitForFinished(kHangGuardMs);
    });
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(qEnvironmentVariable("TESSARY_TEST_BINARY_DIR") + QStringLiteral("/TessaryControl"), {});
    QVERIFY(p.waitForFinished(kHangGuardMs));
    const QByteArray out = p.readAll();
    // Said in words a user can act on, and ended by us, not by an abort.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, out.constData());
    // The app's own exit code for this case, distinct from the 1 used for a refused start.
    QVERIFY2(p.exitCode() == App::kNoDisplayExitCode, out.constData());
    QVERIFY2(out.contains("needs a graphical session"), out.constData());
    // The output must name the offscreen platform as a way to run without a display.
    QVERIFY2(out.contains("QT_QPA_PLATFORM=offscreen"), out.constData());
    QVERIFY2(!out.contains("Reinstalling"), out.constData());
    // Exiting without a display must happen before the single-instance lock is taken.
    QCOMPARE(lockOwner(), 0);
}

// The test process itself needs no GUI; only its children create one.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
