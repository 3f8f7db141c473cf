#pragma once

#include "platform/SystemLinks.h"

#include <QMutex>
#include <QStringList>

namespace platform::sim {

class SystemLinks final : public platform::SystemLinks {
public:
    void openAddress(const QString& address) override;
    QStringList opened() const;

private:
    mutable QMutex _mutex;
    QStringList _opened;
};

} // namespace platform::sim
