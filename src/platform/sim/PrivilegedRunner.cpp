/*
 * Privileged runner for the simulated system. It records every call, then answers from a script
 * when one is set or otherwise hands the run to a DirectPrivilegedRunner for this build's helper,
 * configured against the simulated install root. Authorizations are counted twice: creations under
 * the mutex, and live objects through a shared atomic that each CountedAuthorization raises on
 * construction and lowers on destruction. runAsUser runs nothing.
 */
#include "platform/sim/PrivilegedRunner.h"

#include "platform/DirectPrivilegedRunner.h"
#include "platform/sim/InstallRoot.h"

#include <QDebug>

namespace platform::sim {

namespace {

// Holds the counter by shared pointer, so the counter stays valid even if the authorization
// outlives the runner.
class CountedAuthorization final : public platform::PrivilegedRunner::Authorization {
public:
    explicit CountedAuthorization(std::shared_ptr<std::atomic<int>> alive)
        : _alive(std::move(alive))
    {
        ++*_alive;
    }
    ~CountedAuthorization() override { --*_alive; }

private:
    std::shared_ptr<std::atomic<int>> _alive;
};

} // namespace

// The root reaches the helper as a callable, so each invocation reads installRoot's current path.
PrivilegedRunner::PrivilegedRunner(std::shared_ptr<InstallRoot> installRoot)
    : _direct(std::make_unique<platform::DirectPrivilegedRunner>(
          QStringLiteral(TESSARY_HELPER_BUILD_PATH), [installRoot] { return installRoot->rootPath(); }))
    , _installRoot(installRoot)
    , _alive(std::make_shared<std::atomic<int>>(0))
{
}

PrivilegedRunner::~PrivilegedRunner() = default;

QString PrivilegedRunner::helperPath() const
{
    return _direct->helperPath();
}

std::unique_ptr<platform::PrivilegedRunner::Authorization> PrivilegedRunner::createAuthorization()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A refused authorization is not counted as created.
    if (_authFails)
        return nullptr;
    ++_created;
    return std::make_unique<CountedAuthorization>(_alive);
}

platform::PrivilegedRunner::Result PrivilegedRunner::run(Authorization& authorization, const QString& program,
                                                         const QStringList& args, const OutputSink& onStdout)
{
    const Call call{program, args, true};
    Script script;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.append(call);
        // The script is copied under the lock and called outside it, so a script may call back
        // into this runner without deadlocking on the non-recursive mutex.
        script = _script;
    }
    if (script)
        return script(call, onStdout);
    // The simulated system never touches the real install root or /etc.
    const QString root = _installRoot->rootPath();
    if (root == QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT)) {
        qWarning().noquote() << "Simulated install root not set: privileged run refused";
        return {};
    }
    // These settings are reapplied on every run because the root and timeout may change between
    // runs; modprobe is replaced by a program that only succeeds.
    _direct->setSysconfDir(root + QStringLiteral("/.etc"));
    _direct->setModprobe(QStringLiteral("/bin/true"));
    _direct->setTimeoutMs(timeoutMs());
    return _direct->run(authorization, program, args, onStdout);
}

platform::PrivilegedRunner::Result PrivilegedRunner::runAsUser(const QString& program, const QStringList& args,
                                                               const OutputSink& onStdout)
{
    // onStdout is never called; only ran and exitCode are set on the result.
    Q_UNUSED(onStdout);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.append(Call{program, args, false});
    }
    Result ok;
    ok.ran = true;
    ok.exitCode = 0;
    return ok;
}

void PrivilegedRunner::setScript(Script script)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _script = std::move(script);
}

void PrivilegedRunner::setAuthorizationFails(bool fails)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _authFails = fails;
}

platform::DirectPrivilegedRunner& PrivilegedRunner::direct()
{
    return *_direct;
}

QList<PrivilegedRunner::Call> PrivilegedRunner::calls() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

int PrivilegedRunner::authorizationsCreated() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _created;
}

int PrivilegedRunner::authorizationsAlive() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return *_alive;
}

} // namespace platform::sim
