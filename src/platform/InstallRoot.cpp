/*
 * Derives the installed copy's path from the root and tests whether a path lies at or below a
 * folder after cleaning both.
 */
#include "platform/InstallRoot.h"

#include <QDir>

namespace platform {

QString InstallRoot::installedCopyPath() const
{
    return QDir::cleanPath(rootPath() + QStringLiteral("/TessaryControl"));
}

bool InstallRoot::contains(const QString& path) const
{
    return isSameOrBelow(path, rootPath());
}

bool InstallRoot::isSameOrBelow(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    if (p == f)
        return true;
    // The trailing slash keeps "/Apps" from matching "/AppsOld"; a cleaned root of "/" already
    // ends in one.
    const QString prefix = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(prefix);
}

} // namespace platform
