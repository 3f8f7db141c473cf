/*
 * Chooses one per-user place for the lock file and builds the QLockFile from it once. Preference
 * goes to the runtime location; otherwise a folder in the generic cache is used after it is
 * verified to be private. acquire only tries to take that lock.
 */
#include "app/InstanceLock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty when neither place is safe.
QString lockFilePath()
{
    const QString name = QStringLiteral("%1.lock").arg(QStringLiteral("Tessary"));
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).absoluteFilePath(name);
    const QString folder
        = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/TessaryControl");
    const QByteArray native = QFile::encodeName(folder);
    // A failing mkdir, because the folder already exists for example, is left to the lstat check
    // below.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    // lstat does not follow links, so a link fails S_ISDIR. The folder must belong to the
    // effective user, and any group or other permission bits are removed, or the folder is
    // refused.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)) {
        qWarning().noquote() << "No private folder for the single-instance lock:" << folder
                             << "is not a folder that only this user can use";
        return QString();
    }
    return QDir(folder).absoluteFilePath(name);
}

} // namespace

InstanceLock::InstanceLock()
    : _file(lockFilePath())
{
}

bool InstanceLock::acquire()
{
    // Waits up to 100 ms for the lock. An empty file name means there is no private place, so
    // acquire reports success without locking.
    return _file.fileName().isEmpty() || _file.tryLock(100);
}
