#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// Runs the root helper with administrator rights. Every run blocks the calling
// thread until the helper ends (without a nested event loop) and is capped in
// time; only standard output is collected.
class PrivilegedRunner {
public:
    struct Result {
        bool ran = false;       // the helper was started and authorised
        bool signalled = false; // ended by a signal, crashed or timed out
        int exitCode = -1;
        QByteArray output;
    };
    using OutputSink = std::function<void(const QByteArray& piece)>;

    // The right to run the helper, held for the life of its owner.
    class Authorization {
    public:
        virtual ~Authorization() = default;
    };

    virtual ~PrivilegedRunner() = default;

    // The one program run() accepts.
    virtual QString helperPath() const = 0;
    // Null when privileged runs are impossible here (no pkexec, no helper).
    virtual std::unique_ptr<Authorization> createAuthorization() = 0;
    virtual Result run(Authorization& authorization, const QString& program, const QStringList& args,
                       const OutputSink& onStdout) = 0;
    // Runs a tool as the calling user, without privileges, with the same cap.
    virtual Result runAsUser(const QString& program, const QStringList& args, const OutputSink& onStdout);

    void setTimeoutMs(int ms) { _timeoutMs = ms; }
    int timeoutMs() const { return _timeoutMs; }

    // The blocking run shared by the backends: waits in slices, hands each
    // piece of output to onStdout and kills the process at the cap.
    static Result runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                             const OutputSink& onStdout, int timeoutMs);

private:
    int _timeoutMs = 15 * 60 * 1000;
};

} // namespace platform
