#pragma once

#include "platform/InstallRoot.h"

#include <mutex>

namespace platform::sim {

// Until a root is set, the running copy counts as installed wherever it
// runs from, so that a build folder goes through the setup steps without
// being moved; setting a root makes the comparisons real.
class InstallRoot final : public platform::InstallRoot {
public:
    InstallRoot();
    QString rootPath() const override;
    bool holdsRunningCopy(const QString& runningDir) const override;
    void setRootPath(const QString& path);

private:
    mutable std::mutex _mutex;
    QString _root;
    bool _rootSet = false;
};

} // namespace platform::sim
