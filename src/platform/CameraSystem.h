#pragma once

#include "platform/VideoFrame.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

struct CameraDevice {
    enum class Kind { BuiltIn, External };

    // Stable per camera; for a USB camera it begins with usbLocationText() of
    // its location id, the key by which it is paired with its control unit.
    QString uniqueId;
    QString localizedName;
    Kind kind = Kind::External;
};

// Receives a session's frames, on the session's own serial delivery thread.
class CaptureDelegate {
public:
    virtual ~CaptureDelegate() = default;
    virtual void didOutput(const VideoFramePtr& frame) = 0;
    virtual void didDrop() = 0;
};

// One capture of one camera: an input, at most one output, running or not.
// Every method is thread-safe and may be called from the delivery thread
// (from inside a callback) as well. Destroying a session joins its delivery
// thread; no callback runs after the destructor returns.
class CaptureSession {
public:
    struct OutputSettings {
        int width = 0;
        int height = 0;
        PixelFormat format = PixelFormat::BGRA;
    };

    virtual ~CaptureSession() = default;

    // Opens the camera; false with a readable reason when it cannot.
    virtual bool openInput(QString* error) = 0;
    virtual bool canAddInput() const = 0;
    virtual void addInput() = 0;
    // The delegate must outlive the session (or the session's destruction).
    virtual void setOutput(const OutputSettings& settings, CaptureDelegate* delegate) = 0;
    virtual void addOutput() = 0;
    virtual void removeOutput() = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

// The cameras of the system and access to them.
class CameraSystem {
public:
    enum class Authorization { NotDetermined, Restricted, Denied, Authorized };

    virtual ~CameraSystem() = default;

    // Cameras in discovery order.
    virtual QList<CameraDevice> devices() const = 0;
    virtual Authorization authorization() const = 0;
    // Asks the user when undecided. The answer comes on a thread that is not
    // the caller's, so a caller may block until it arrives.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    virtual std::unique_ptr<CaptureSession> createSession(const CameraDevice& device) = 0;
};

} // namespace platform
