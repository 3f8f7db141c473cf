#include "platform/UsbLocation.h"

#include <QList>
#include <QStringList>

namespace platform {

quint32 usbLocationId(int bus, const QList<int>& ports)
{
    quint32 id = 0x80000000u | (quint32(bus & 0x7F) << 24);
    int shift = 20;
    for (int port : ports) {
        if (shift < 0)
            break;
        id |= quint32(port & 0xF) << shift;
        shift -= 4;
    }
    return id;
}

quint32 usbLocationIdFromSysfsName(const QString& name)
{
    const int dash = name.indexOf(QLatin1Char('-'));
    if (dash <= 0 || name.contains(QLatin1Char(':')))
        return 0xFFFFFFFFu;
    bool ok = false;
    const int bus = name.left(dash).toInt(&ok);
    if (!ok || bus < 0)
        return 0xFFFFFFFFu;
    QList<int> ports;
    for (const QString& part : name.mid(dash + 1).split(QLatin1Char('.'))) {
        const int port = part.toInt(&ok);
        if (!ok || port < 0)
            return 0xFFFFFFFFu;
        ports << port;
    }
    return usbLocationId(bus, ports);
}

QString usbLocationText(quint32 locationId)
{
    return QStringLiteral("0x") + QString::number(locationId, 16);
}

} // namespace platform
