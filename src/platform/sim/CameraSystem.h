#pragma once

#include "platform/CameraSystem.h"

#include <QSize>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::sim {

class Permissions;
class PersonScene;
struct PictureControls;

// What goes wrong with a simulated camera's frames.
enum class FrameFault { None, WrongFormat, ZeroSize, NoImageBuffer };

// The simulated cameras. Starts with the product's "Tessary Camera Pro"
// (unique id: its control unit's location text, then vendor and product id).
// Camera access is the world's camera permission. Each session delivers on a
// thread of its own: with the manual clock only when a test calls deliver(),
// with the realtime clock at 30 fps while it runs.
class CameraSystem final : public platform::CameraSystem {
public:
    enum class Clock { Manual, Realtime };
    // A frame of the given size for frame number `index`, or null for none.
    using FrameSource = std::function<VideoFramePtr(int width, int height, qint64 index)>;

    CameraSystem(std::shared_ptr<Permissions> permissions, std::shared_ptr<PictureControls> pictureControls);
    ~CameraSystem() override;

    static QString productCameraId();
    static QString productCameraName();

    QList<CameraDevice> devices() const override;
    Authorization authorization() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    std::unique_ptr<CaptureSession> createSession(const CameraDevice& device) override;

    void setClock(Clock clock);
    Clock clock() const;

    // Attaches a camera (after the others); an empty source renders the
    // person scene when one is set, else the test scene.
    void addCamera(const CameraDevice& device, FrameSource source = {});
    // What cameras without a source of their own show from the next frame on;
    // null goes back to the test scene.
    void setPersonScene(std::shared_ptr<const PersonScene> scene);
    // Detaches it: it leaves the list and its running sessions stop.
    void unplug(const QString& uniqueId);

    // Manual clock: every running session of the camera (of every camera when
    // the id is empty) takes `frames` frames; returns once they are handled,
    // with the number of frames handed to delegates (dropped ones included).
    int deliver(int frames, const QString& uniqueId = {});

    // Failure knobs, per camera.
    void setOpenFails(const QString& uniqueId, bool fails);
    void setInputRefused(const QString& uniqueId, bool refused);
    void setStalled(const QString& uniqueId, bool stalled);
    void dropFrames(const QString& uniqueId, int count);
    void setFrameFault(const QString& uniqueId, FrameFault fault);
    // Frames come at this size whatever was asked for; an empty size follows the request.
    void setNativeSize(const QString& uniqueId, QSize size);

    // Sessions of the camera that exist / that run now.
    int sessionCount(const QString& uniqueId) const;
    int runningSessionCount(const QString& uniqueId) const;

    struct Camera;
    struct Core;

private:
    std::shared_ptr<Camera> find(const QString& uniqueId) const;
    std::vector<std::shared_ptr<Core>> liveSessions(const QString& uniqueId) const;

    const std::shared_ptr<Permissions> _permissions;
    const std::shared_ptr<PictureControls> _pictureControls;
    struct SceneChoice;
    const std::shared_ptr<SceneChoice> _scene;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Camera>> _cameras;
    mutable std::vector<std::weak_ptr<Core>> _sessions;
    Clock _clock = Clock::Manual;
};

} // namespace platform::sim
