#pragma once

#include "platform/ExtensionManager.h"

#include <QString>

namespace platform::lnx {

// The camera extension's part is played by a v4l2loopback device labelled
// "Tessary vCam". Activation succeeds when that device exists; loading the
// module needs the privileged helper, which this backend does not run yet, so
// without the device an activation fails with a message saying what to load.
class ExtensionManager final : public platform::ExtensionManager {
public:
    explicit ExtensionManager(QString devRoot = QStringLiteral("/dev"));

    bool submit(Action action, const QString& identifier, std::shared_ptr<Delegate> delegate) override;

private:
    const QString _devRoot;
};

} // namespace platform::lnx
