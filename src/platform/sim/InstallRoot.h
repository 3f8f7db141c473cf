#pragma once

#include "platform/InstallRoot.h"

#include <QMutex>

namespace platform::sim {

class InstallRoot final : public platform::InstallRoot {
public:
    InstallRoot();
    QString rootPath() const override;
    void setRootPath(const QString& path);

private:
    mutable QMutex _mutex;
    QString _root;
};

} // namespace platform::sim
