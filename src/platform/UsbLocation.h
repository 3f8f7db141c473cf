#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// A USB device's location id: where it is plugged in, as one 32-bit number.
// Bit 31 is always set so every id prints as exactly eight hex digits: no
// id's "0x..." text is then a prefix of another's. Bits 24-30 hold the bus,
// then the hub ports from the root in the 24 bits below: one nibble for a port
// below 15, three (F and the port's byte) for ports 15-255. 0xFFFFFFFF when
// the chain does not fit, so that it is never mistaken for another device.
quint32 usbLocationId(int bus, const QList<int>& ports);

// The id of a sysfs USB device name such as "1-2.3" (bus 1, ports 2 then 3);
// 0xFFFFFFFF when the name is not of that form.
quint32 usbLocationIdFromSysfsName(const QString& name);

// "0x" followed by the id in lower-case hex, no padding: the prefix of the
// camera's unique id by which the grabber pairs it with its control unit.
QString usbLocationText(quint32 locationId);

} // namespace platform
