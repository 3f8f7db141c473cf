#include "platform/linux/Permissions.h"

#include <thread>

namespace platform::lnx {

Permissions::Status Permissions::check(Kind) const
{
    return Status::Granted;
}

void Permissions::request(Kind kind, std::function<void(Status)> answer)
{
    const Status status = check(kind);
    if (answer)
        std::thread([answer = std::move(answer), status] { answer(status); }).detach();
}

} // namespace platform::lnx
