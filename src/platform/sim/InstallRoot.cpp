/*
 * Holds the install root path. Before setRootPath() is called, holdsRunningCopy() answers true for
 * any directory; after it, the answer comes from contains().
 */
#include "platform/sim/InstallRoot.h"

namespace platform::sim {

InstallRoot::InstallRoot()
    : _root(QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT))
{
}

QString InstallRoot::rootPath() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _root;
}

bool InstallRoot::holdsRunningCopy(const QString& runningDir) const
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_rootSet)
            return true;
    }
    return contains(runningDir);
}

void InstallRoot::setRootPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _root = path;
    _rootSet = true;
}

} // namespace platform::sim
