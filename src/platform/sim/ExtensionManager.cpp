/*
 * Simulates activation requests for an extension. submit() picks an outcome from scripted settings
 * and the current state, updates the state, and posts the delegate's answer to the application's
 * event loop. Every state change goes through changeState(), which calls the listener outside the
 * mutex. approve() finishes an activation left awaiting approval.
 */
#include "platform/sim/ExtensionManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

namespace platform::sim {

namespace {

// The system answers on the main queue, later.
void post(std::function<void()> answer)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application the answer is dropped with a warning, yet submit() has already
    // returned true.
    if (!app) {
        qWarning() << "sim extension manager: no application to answer on";
        return;
    }
    // A queued call runs later on the application's thread, never inside submit().
    QMetaObject::invokeMethod(app, std::move(answer), Qt::QueuedConnection);
}

} // namespace

// Checks run in this order: submit failure, scripted failure, deactivation, already active,
// approval needed, then finish. The identifier is ignored, and a null delegate returns false
// without being counted.
bool ExtensionManager::submit(Action action, const QString&, std::shared_ptr<Delegate> delegate)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (_submitFails || !delegate)
        return false;
    ++_submissions;
    // The scripted failure applies to every action and leaves the state untouched.
    if (!_failure.isEmpty()) {
        const QString error = _failure;
        post([delegate, error] { delegate->failed(error); });
        return true;
    }
    const int result = _finishResult;
    // Deactivation always ends in NotInstalled, whatever the finish result.
    if (action == Action::Deactivate) {
        lock.unlock();
        changeState(State::NotInstalled);
        post([delegate, result] { delegate->finished(result); });
        return true;
    }
    // Activating again while active reports a replacement of the same version and leaves the state
    // as it is.
    if (_state == State::Active) {
        const Version version{QStringLiteral("1.0"), QStringLiteral("1")};
        post([delegate, version, result] {
            delegate->replacing(version, version);
            delegate->finished(result);
        });
        return true;
    }
    if (_needsApproval) {
        // Kept so approve() can finish it; a later submit that also needs approval replaces it.
        _waiting = delegate;
        lock.unlock();
        changeState(State::AwaitingApproval);
        post([delegate] { delegate->needsApproval(); });
        return true;
    }
    lock.unlock();
    // Any result other than Completed leaves the state unchanged.
    if (result == Completed)
        changeState(State::Active);
    post([delegate, result] { delegate->finished(result); });
    return true;
}

// Does nothing unless awaiting approval; it always finishes with Completed, whatever finish result
// was set.
void ExtensionManager::approve()
{
    std::shared_ptr<Delegate> waiting;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_state != State::AwaitingApproval)
            return;
        waiting = std::move(_waiting);
    }
    changeState(State::Active);
    if (waiting)
        post([waiting] { waiting->finished(Completed); });
}

ExtensionManager::State ExtensionManager::state() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

void ExtensionManager::setState(State state)
{
    changeState(state);
}

// The listener is copied under the lock and called after release, so it may call state() or
// setStateListener() without deadlocking.
void ExtensionManager::changeState(State state)
{
    std::function<void(State)> listener;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_state == state)
            return;
        _state = state;
        listener = _listener;
    }
    if (listener)
        listener(state);
}

void ExtensionManager::setStateListener(std::function<void(State)> listener)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _listener = std::move(listener);
}

void ExtensionManager::setNeedsApproval(bool needs)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _needsApproval = needs;
}

void ExtensionManager::setFailure(const QString& error)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _failure = error;
}

void ExtensionManager::setSubmitFails(bool fails)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _submitFails = fails;
}

void ExtensionManager::setFinishResult(int result)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _finishResult = result;
}

int ExtensionManager::submissions() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _submissions;
}

} // namespace platform::sim
