#include "platform/UsbLocation.h"

#include <QList>
#include <QStringList>

namespace platform {

quint32 usbLocationId(int bus, const QList<int>& ports)
{
    if (bus < 0 || bus > 0x7F)
        return 0xFFFFFFFFu;
    quint32 id = 0x80000000u | (quint32(bus) << 24);
    int shift = 20;
    auto put = [&id, &shift](quint32 nibble) {
        if (shift < 0)
            return false;
        id |= nibble << shift;
        shift -= 4;
        return true;
    };
    for (int port : ports) {
        // Ports 1-14 take one nibble; 15 and above take an escape nibble and
        // the port as a byte, so no two chains share an id.
        if (port < 0 || port > 0xFF)
            return 0xFFFFFFFFu;
        const bool ok = port < 0xF ? put(quint32(port))
                                   : put(0xF) && put(quint32(port) >> 4) && put(quint32(port) & 0xF);
        // A chain too long to tell apart gets no location rather than another device's.
        if (!ok)
            return 0xFFFFFFFFu;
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
