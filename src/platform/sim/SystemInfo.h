/*
 * Simulated system information: its product version starts at a fixed string and can be replaced
 * by setProductVersion.
 */
#pragma once

#include "platform/SystemInfo.h"

#include <mutex>

namespace platform::sim {

class SystemInfo final : public platform::SystemInfo {
public:
    QString productVersion() const override;
    void setProductVersion(const QString& version);

private:
    mutable std::mutex _mutex;
    QString _version = QStringLiteral("15.1");
};

} // namespace platform::sim
