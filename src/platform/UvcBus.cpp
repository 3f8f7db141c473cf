/*
 * Writes a value low byte first and reads it back sign-extended from the top bit of its width: FF
 * FF read as signed 2 bytes gives -1, unsigned 65535.
 */
#include "platform/UvcBus.h"

namespace uvc::transport {

void putLittleEndian(quint8* data, int size, qint64 value)
{
    for (int i = 0; i < size; ++i)
        data[i] = quint8(quint64(value) >> (8 * i));
}

qint64 takeLittleEndian(const quint8* data, int size, bool isSigned)
{
    quint64 raw = 0;
    for (int i = 0; i < size; ++i)
        raw |= quint64(data[i]) << (8 * i);
    if (isSigned && size < 8 && (raw & (quint64(1) << (8 * size - 1))))
        raw |= ~quint64(0) << (8 * size);
    return qint64(raw);
}

} // namespace uvc::transport
