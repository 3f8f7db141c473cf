/*
 * Picks the install root: TESSARY_INSTALL_ROOT, path-cleaned, when it is set, otherwise the
 * build-time default.
 */
#include "platform/linux/InstallRoot.h"

#include <QDir>

namespace platform::lnx {

QString InstallRoot::rootPath() const
{
    if (qEnvironmentVariableIsSet("TESSARY_INSTALL_ROOT"))
        return QDir::cleanPath(qEnvironmentVariable("TESSARY_INSTALL_ROOT"));
    return QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT);
}

} // namespace platform::lnx
