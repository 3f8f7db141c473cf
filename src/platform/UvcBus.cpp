#include "platform/UvcBus.h"

namespace uvc::transport {

const char* statusName(Status status)
{
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Stall: return "stall";
    case Status::Timeout: return "timeout";
    case Status::NoDevice: return "no device";
    case Status::Busy: return "busy";
    case Status::Access: return "access denied";
    case Status::Other: return "error";
    }
    return "error";
}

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
