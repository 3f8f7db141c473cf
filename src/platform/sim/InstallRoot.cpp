#include "platform/sim/InstallRoot.h"

namespace platform::sim {

InstallRoot::InstallRoot()
    : _root(QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT))
{
}

QString InstallRoot::rootPath() const
{
    QMutexLocker lock(&_mutex);
    return _root;
}

bool InstallRoot::holdsRunningCopy(const QString& runningDir) const
{
    {
        QMutexLocker lock(&_mutex);
        if (!_rootSet)
            return true;
    }
    return contains(runningDir);
}

void InstallRoot::setRootPath(const QString& path)
{
    QMutexLocker lock(&_mutex);
    _root = path;
    _rootSet = true;
}

} // namespace platform::sim
