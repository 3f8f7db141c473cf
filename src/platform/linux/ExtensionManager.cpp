#include "platform/linux/ExtensionManager.h"

#include "platform/linux/VirtualCameraHost.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace platform::lnx {

ExtensionManager::ExtensionManager(QString devRoot)
    : _devRoot(std::move(devRoot))
{
}

bool ExtensionManager::submit(Action action, const QString&, std::shared_ptr<Delegate> delegate)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!delegate || !app)
        return false;
    const bool present = !findTessaryLoopback(_devRoot).isEmpty();
    std::function<void()> answer;
    if (action == Action::Activate && present) {
        answer = [delegate] { delegate->finished(Completed); };
    } else if (action == Action::Activate) {
        answer = [delegate] {
            delegate->failed(QStringLiteral("v4l2loopback not loaded: load it with "
                                            "card_label=\"Tessary vCam\" exclusive_caps=1"));
        };
    } else {
        answer = [delegate] {
            delegate->failed(QStringLiteral("Unloading v4l2loopback needs administrator rights"));
        };
    }
    QMetaObject::invokeMethod(app, std::move(answer), Qt::QueuedConnection);
    return true;
}

} // namespace platform::lnx
