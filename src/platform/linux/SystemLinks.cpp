/*
 * Opens http and https addresses with xdg-open, started detached, and only logs any other address.
 */
#include "platform/linux/SystemLinks.h"

#include <QDebug>
#include <QProcess>
#include <QUrl>

namespace platform::lnx {

bool SystemLinks::hasLinuxTarget(const QString& address)
{
    // Strict parsing makes a malformed address invalid, so it is not opened. The scheme is
    // lower-cased, so HTTPS passes too.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

void SystemLinks::openAddress(const QString& address)
{
    if (!hasLinuxTarget(address)) {
        // The camera, microphone and extension panes have no Linux counterpart.
        qInfo().noquote() << "system settings: no Linux equivalent for" << address;
        return;
    }
    // startDetached does not wait. A failure here means xdg-open could not be started, not that
    // the browser failed.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {address}))
        qWarning().noquote() << "system settings: xdg-open failed for" << address;
}

} // namespace platform::lnx
