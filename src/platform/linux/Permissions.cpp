#include "platform/linux/Permissions.h"

#include "platform/linux/CameraSystem.h"

#include <thread>

namespace platform::lnx {

Permissions::Status Permissions::check(Kind kind) const
{
    // One state with the capture backend: the camera nodes decide.
    if (kind == Kind::Camera && cameraAccess() != CameraSystem::Authorization::Authorized)
        return Status::Denied;
    return Status::Granted;
}

void Permissions::request(Kind kind, std::function<void(Status)> answer)
{
    const Status status = check(kind);
    if (answer)
        std::thread([answer = std::move(answer), status] { answer(status); }).detach();
}

} // namespace platform::lnx
