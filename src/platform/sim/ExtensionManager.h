#pragma once

#include "platform/ExtensionManager.h"

#include <functional>
#include <mutex>

namespace platform::sim {

// The simulated camera extension's activation: not installed -> (activate)
// -> [awaiting approval] -> active. Answers are posted to the GUI thread.
class ExtensionManager final : public platform::ExtensionManager {
public:
    enum class State { NotInstalled, AwaitingApproval, Active };

    bool submit(Action action, const QString& identifier, std::shared_ptr<Delegate> delegate) override;

    State state() const;
    void setState(State state);
    // Called with every change of state, on the thread that caused it.
    void setStateListener(std::function<void(State)> listener);

    // Scripting: an activation waits for approve(); every request fails with
    // this error (empty: none); submit() itself fails; the finish result.
    void setNeedsApproval(bool needs);
    void setFailure(const QString& error);
    void setSubmitFails(bool fails);
    void setFinishResult(int result);
    // The user approves the waiting activation.
    void approve();

    int submissions() const;

private:
    void changeState(State state);

    mutable std::mutex _mutex;
    State _state = State::NotInstalled;
    std::function<void(State)> _listener;
    bool _needsApproval = false;
    QString _failure;
    bool _submitFails = false;
    int _finishResult = Completed;
    int _submissions = 0;
    std::shared_ptr<Delegate> _waiting;
};

} // namespace platform::sim
