#pragma once

#include "platform/ExtensionManager.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class PrivilegedRunner;
}

namespace platform::lnx {

// The camera extension's part is played by a v4l2loopback device labelled
// "Tessary vCam". Activating loads the module through the root helper (which
// also makes it load at boot), deactivating unloads it. The administrator
// prompt is the user's approval: a request that needs the helper first
// answers needsApproval() once it can prompt, then finished() or failed(). The
// helper runs on a thread of its own, one request at a time (a request while
// one runs fails); answers are posted to the GUI thread.
class ExtensionManager final : public platform::ExtensionManager {
public:
    // After the module loads, udev may still be setting the new node's
    // access rights: it is looked for during up to settleMs before the
    // answer is "restart needed".
    explicit ExtensionManager(std::shared_ptr<platform::PrivilegedRunner> runner,
                              QString devRoot = QStringLiteral("/dev"), int settleMs = 5000);
    ~ExtensionManager() override;

    bool submit(Action action, const QString& identifier, std::shared_ptr<Delegate> delegate) override;

private:
    static void runHelper(platform::PrivilegedRunner& runner, const QString& devRoot, int settleMs, Action action,
                          const std::shared_ptr<Delegate>& delegate);

    const std::shared_ptr<platform::PrivilegedRunner> _runner;
    const QString _devRoot;
    const int _settleMs;
    std::mutex _mutex;
    std::thread _thread;
    // Shared with the run, which may outlive this object (it is not waited for at exit).
    const std::shared_ptr<std::atomic<bool>> _running = std::make_shared<std::atomic<bool>>(false);
};

} // namespace platform::lnx
