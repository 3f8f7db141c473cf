/*
 * Runs a process to completion on the calling thread: standard input and error go to the null
 * device, standard output is collected in 100 ms slices until the process ends or the deadline
 * passes, and the result tells whether it started, how it ended and what it printed.
 */
#include "platform/PrivilegedRunner.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QProcess>

namespace platform {

PrivilegedRunner::Result PrivilegedRunner::runAsUser(const QString& program, const QStringList& args,
                                                     const OutputSink& onStdout)
{
    return runProcess(program, args, QProcessEnvironment::systemEnvironment(), onStdout, _timeoutMs);
}

PrivilegedRunner::Result PrivilegedRunner::runProcess(const QString& program, const QStringList& args,
                                                      const QProcessEnvironment& env, const OutputSink& onStdout,
                                                      int timeoutMs)
{
    Result result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadOnly);
    // A program that does not start within ten seconds leaves ran false and every other field at
    // its default.
    if (!process.waitForStarted(10000)) {
        qWarning().noquote() << "Could not start" << program << ":" << process.errorString();
        return result;
    }
    result.ran = true;
    // As a Qt deadline, a negative timeout never expires.
    const QDeadlineTimer deadline(timeoutMs);
    auto drain = [&] {
        const QByteArray piece = process.readAllStandardOutput();
        if (piece.isEmpty())
            return;
        result.output += piece;
        if (onStdout)
            onStdout(piece);
    };
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            qWarning().noquote() << program << "did not end in time; killing it";
            // After a kill exitCode stays -1 and signalled marks the time-out.
            process.kill();
            process.waitForFinished(5000);
            drain();
            result.signalled = true;
            return result;
        }
        process.waitForReadyRead(100);
        drain();
    }
    // Catches output written between the last slice and the exit.
    drain();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.signalled = true;
        return result;
    }
    result.exitCode = process.exitCode();
    return result;
}

} // namespace platform
