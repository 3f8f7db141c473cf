/*
 * Runs real programs through PrivilegedRunner::runProcess and checks each field of the returned
 * Result: ran, signalled, exitCode and the collected standard output. It also checks that the
 * pieces handed to the streaming callback add up to that same output. Another case checks that the
 * wait cap cuts a long sleep short. The Linux runner's fromPkexec is checked on the exit codes
 * that clear ran. Last, the Linux runner and DirectPrivilegedRunner, the latter given a helper
 * path that does not exist, are handed /bin/sh, and both must report ran false.
 */
#include "platform/DirectPrivilegedRunner.h"
#include "platform/linux/PrivilegedRunner.h"

#include <QElapsedTimer>
#include <QtTest>

using Result = platform::PrivilegedRunner::Result;

class TestPrivilegedRunner : public QObject {
    Q_OBJECT
private slots:
    void runProcess_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ran");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        // The two echoes arrive as one output, "one\ntwo\n", whatever pieces the callback was
        // given.
        QTest::newRow("exit 0 with output") << "/bin/sh" << QStringList{"-c", "echo one; echo two"} << true << false << 0
                                            << QByteArray("one\ntwo\n");
        QTest::newRow("exit 3") << "/bin/sh" << QStringList{"-c", "exit 3"} << true << false << 3 << QByteArray();
        // Only standard output is kept, so text sent to standard error leaves the output empty and
        // the exit code 0.
        QTest::newRow("standard error is not collected") << "/bin/sh" << QStringList{"-c", "echo err >&2"} << true
                                                         << false << 0 << QByteArray();
        // The shell kills itself after writing "x\n": the output written before the signal is
        // kept, signalled is true and exitCode is -1.
        QTest::newRow("killed by a signal") << "/bin/sh" << QStringList{"-c", "echo x; kill -9 $$"} << true << true << -1
                                            << QByteArray("x\n");
        // A program that cannot start gives ran false with exitCode -1 and no output.
        QTest::newRow("cannot start") << "/nonexistent/tool" << QStringList{} << false << false << -1 << QByteArray();
    }
    void runProcess()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, ran);
        QFETCH(bool, signalled);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QByteArray streamed;
        const Result r = platform::PrivilegedRunner::runProcess(
            program, args, QProcessEnvironment::systemEnvironment(),
            [&streamed](const QByteArray& piece) { streamed += piece; }, 10000);
        QCOMPARE(r.ran, ran);
        QCOMPARE(r.signalled, signalled);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.output, output);
        QCOMPARE(streamed, output);
    }

    void waitIsCapped()
    {
        QElapsedTimer clock;
        clock.start();
        // A 30-second sleep with a cap of 200 must return in well under 10 s, and still count as
        // ran but ended by a signal.
        const Result r = platform::PrivilegedRunner::runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")},
                                                                QProcessEnvironment::systemEnvironment(), {}, 200);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(r.ran);
        QVERIFY(r.signalled);
    }

    void pkexecCodes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("ran");
        QTest::newRow("helper exit 1") << 1 << true;
        // Only 126 and 127 clear ran; another code, such as 1, is the program's own exit and keeps
        // ran true.
        QTest::newRow("dismissed") << 126 << false;
        QTest::newRow("not authorised") << 127 << false;
    }
    void pkexecCodes()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, ran);
        Result in;
        in.ran = true;
        in.exitCode = exitCode;
        QCOMPARE(platform::lnx::PrivilegedRunner::fromPkexec(in).ran, ran);
    }

    // Only the helper runs with privileges, whatever the caller hands over.
    void onlyTheHelperRuns()
    {
        platform::lnx::PrivilegedRunner linuxRunner;
        // The second argument is a function returning the folder "/tmp"; the helper path does not
        // exist.
        platform::DirectPrivilegedRunner direct(QStringLiteral("/nonexistent/tessary-helper"),
                                                [] { return QStringLiteral("/tmp"); });
        platform::PrivilegedRunner::Authorization auth;
        QVERIFY(!linuxRunner.run(auth, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("true")}, {}).ran);
        QVERIFY(!direct.run(auth, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("true")}, {}).ran);
        // With no helper file, createAuthorization gives back nothing usable.
        QVERIFY(!direct.createAuthorization());
    }
};

QTEST_GUILESS_MAIN(TestPrivilegedRunner)
#include "tst_PrivilegedRunner.moc"
