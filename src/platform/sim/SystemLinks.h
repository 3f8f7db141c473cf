/*
 * Simulated links: openAddress only appends to a mutex-guarded list that tests read back through
 * opened().
 */
#pragma once

#include "platform/SystemLinks.h"

#include <QStringList>

#include <mutex>

namespace platform::sim {

class SystemLinks final : public platform::SystemLinks {
public:
    void openAddress(const QString& address) override;
    QStringList opened() const;

private:
    mutable std::mutex _mutex;
    QStringList _opened;
};

} // namespace platform::sim
