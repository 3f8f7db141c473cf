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

void InstallRoot::setRootPath(const QString& path)
{
    QMutexLocker lock(&_mutex);
    _root = path;
}

} // namespace platform::sim
