#pragma once

#include "platform/PrivilegedRunner.h"

#include <QList>

#include <atomic>
#include <mutex>

#include <functional>
#include <memory>

namespace platform {
class DirectPrivilegedRunner;
}

namespace platform::sim {

class InstallRoot;

// Privileged runs of the simulated system. Without a script every run goes to
// this build's helper, unprivileged, against the world's install root (which
// must have been set away from the real one) with the camera module's
// configuration below it; a script answers instead. Runs as the user answer
// exit code 0. Every run is recorded.
class PrivilegedRunner final : public platform::PrivilegedRunner {
public:
    struct Call {
        QString program;
        QStringList args;
        bool privileged = true;
    };
    using Script = std::function<Result(const Call& call, const OutputSink& onStdout)>;

    explicit PrivilegedRunner(std::shared_ptr<InstallRoot> installRoot);
    ~PrivilegedRunner() override;

    QString helperPath() const override;
    std::unique_ptr<Authorization> createAuthorization() override;
    Result run(Authorization& authorization, const QString& program, const QStringList& args,
               const OutputSink& onStdout) override;
    Result runAsUser(const QString& program, const QStringList& args, const OutputSink& onStdout) override;

    // Answers privileged runs; null goes back to the helper.
    void setScript(Script script);
    void setAuthorizationFails(bool fails);
    // The real helper's settings for unscripted runs.
    platform::DirectPrivilegedRunner& direct();

    QList<Call> calls() const;
    int authorizationsCreated() const;
    int authorizationsAlive() const;

private:
    mutable std::mutex _mutex;
    std::unique_ptr<platform::DirectPrivilegedRunner> _direct;
    std::shared_ptr<InstallRoot> _installRoot;
    Script _script;
    bool _authFails = false;
    QList<Call> _calls;
    int _created = 0;
    std::shared_ptr<std::atomic<int>> _alive;
};

} // namespace platform::sim
