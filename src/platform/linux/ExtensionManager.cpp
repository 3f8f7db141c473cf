#include "platform/linux/ExtensionManager.h"

#include "platform/PrivilegedRunner.h"
#include "platform/linux/VirtualCameraHost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

namespace platform::lnx {

namespace {

void post(std::function<void()> answer)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(answer), Qt::QueuedConnection);
}

} // namespace

ExtensionManager::ExtensionManager(std::shared_ptr<platform::PrivilegedRunner> runner, QString devRoot, int settleMs)
    : _runner(std::move(runner))
    , _devRoot(std::move(devRoot))
    , _settleMs(settleMs)
{
}

ExtensionManager::~ExtensionManager()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_thread.joinable())
        return;
    // A run may wait in the administrator prompt for minutes: never wait for
    // it here. The run holds its own share of what it uses.
    if (_running->load())
        _thread.detach();
    else
        _thread.join();
}

bool ExtensionManager::submit(Action action, const QString&, std::shared_ptr<Delegate> delegate)
{
    if (!delegate || !QCoreApplication::instance())
        return false;
    if (action == Action::Activate && !findTessaryLoopback(_devRoot).isEmpty()) {
        post([delegate] { delegate->finished(Completed); });
        return true;
    }
    if (!_runner)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // One helper run at a time. The caller is the GUI thread: a run that is
    // still waiting for the administrator refuses the new request instead of
    // being waited for.
    if (_running->load()) {
        post([delegate] { delegate->failed(QStringLiteral("Another camera module request is still running")); });
        return true;
    }
    if (_thread.joinable())
        _thread.join(); // ended or ending: its last step is clearing the flag
    _running->store(true);
    _thread = std::thread([runner = _runner, devRoot = _devRoot, settleMs = _settleMs, running = _running, action,
                           delegate] {
        runHelper(*runner, devRoot, settleMs, action, delegate);
        running->store(false);
    });
    return true;
}

void ExtensionManager::runHelper(platform::PrivilegedRunner& runner, const QString& devRoot, int settleMs,
                                 Action action, const std::shared_ptr<Delegate>& delegate)
{
    const QString verb = action == Action::Activate ? QStringLiteral("activate") : QStringLiteral("deactivate");
    auto authorization = runner.createAuthorization();
    if (!authorization) {
        post([delegate] { delegate->failed(QStringLiteral("Administrator rights are not available")); });
        return;
    }
    // Only now does the administrator prompt follow.
    post([delegate] { delegate->needsApproval(); });
    const platform::PrivilegedRunner::Result result = runner.run(
        *authorization, runner.helperPath(), {QStringLiteral("camera-extension"), verb}, {});
    if (!result.ran || result.signalled || result.exitCode != 0) {
        const QString text = result.ran ? QStringLiteral("The camera module could not be %1d (exit code %2)")
                                              .arg(verb)
                                              .arg(result.exitCode)
                                        : QStringLiteral("Administrator rights were not given");
        post([delegate, text] { delegate->failed(text); });
        return;
    }
    // Right after modprobe the node may exist without the user's rights yet
    // (udev has not run): wait a bounded while before asking for a restart.
    bool visible = !findTessaryLoopback(devRoot).isEmpty();
    if (action == Action::Activate) {
        const QDeadlineTimer settle(settleMs);
        while (!visible && !settle.hasExpired()) {
            QThread::msleep(50);
            visible = !findTessaryLoopback(devRoot).isEmpty();
        }
    }
    // Loaded but not visible: the module takes effect after a restart.
    const int finish = action == Action::Deactivate || visible ? Completed : WillCompleteAfterReboot;
    post([delegate, finish] { delegate->finished(finish); });
}

} // namespace platform::lnx
