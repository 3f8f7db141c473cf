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

} // namespace uvc::transport
