#pragma once

#include "platform/CameraSystem.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Captures one camera: keeps the latest frame, announces each frame of the
// requested size through the handler (on the capture's delivery thread) and
// hands the latest frame out raw or as an image. Used once: started, maybe
// paused and resumed, stopped, destroyed; a stopped grabber cannot restart.
class AVFCameraGrabber final : private platform::CaptureDelegate {
public:
    // The cameras the system can capture, in discovery order.
    static QList<platform::CameraDevice> availableCameras();

    AVFCameraGrabber(const std::function<void()>* handler, const platform::CameraDevice& device, QSize resolution);
    ~AVFCameraGrabber() override;

    AVFCameraGrabber(const AVFCameraGrabber&) = delete;
    AVFCameraGrabber& operator=(const AVFCameraGrabber&) = delete;

    // True once the capture was told to start running.
    bool startCapture();
    // After it returns no handler call runs and none follows.
    void stopCapture();
    void pauseCapture(bool pause);
    bool isRunning();
    // The latest frame (shared), or null before the first frame and after stop.
    platform::VideoFramePtr grabBuffer();
    // Converts the latest frame into `image`; true when `image` is not null afterwards.
    bool grabImage(QImage* image);
    // Copies a BGRA or RGBA frame into `image`, reusing its storage when the
    // geometry and format match; leaves it alone for any other frame.
    static void convertSampleBufferToQImage(const platform::VideoFrame& frame, QImage* image);

private:
    void didOutput(const platform::VideoFramePtr& frame) override;
    void didDrop() override;

    std::function<void()> _handler;
    std::mutex _mux;
    platform::VideoFramePtr _lastSampleBuffer;
    const QSize _resolution;
    std::unique_ptr<platform::CaptureSession> _captureSession;
    bool _deviceInput = false;
    bool _videoOutput = false;
    std::optional<platform::CameraDevice> _device;
};
