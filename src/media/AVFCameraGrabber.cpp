#include "media/AVFCameraGrabber.h"

#include "platform/Platform.h"

#include <QDateTime>
#include <QDebug>

using platform::PixelFormat;
using platform::VideoFrame;
using platform::VideoFramePtr;

QList<platform::CameraDevice> AVFCameraGrabber::availableCameras()
{
    const auto system = platform::services()->cameraSystem;
    return system ? system->devices() : QList<platform::CameraDevice>{};
}

AVFCameraGrabber::AVFCameraGrabber(const std::function<void()>* handler, const platform::CameraDevice& device,
                                   QSize resolution)
    : _resolution(resolution)
    , _device(device)
{
    if (handler)
        _handler = *handler;
}

AVFCameraGrabber::~AVFCameraGrabber()
{
    stopCapture();
    _handler = {};
    qDebug() << "AVFCameraGrabber DCTOR!";
}

bool AVFCameraGrabber::startCapture()
{
    std::unique_lock<std::mutex> lock(_mux);
    const auto system = platform::services()->cameraSystem;
    // Used once: a stopped grabber has no device, a started one keeps its session.
    if (!_device || !system || _captureSession)
        return false;
    _captureSession = system->createSession(*_device);
    QString error;
    if (!_captureSession->openInput(&error)) {
        qWarning().noquote() << "Error:" << error;
        return false;
    }
    _deviceInput = true;
    if (!_captureSession->canAddInput()) {
        qWarning() << "Couldn't add device input";
        return false;
    }
    _captureSession->addInput();
    _captureSession->setOutput({_resolution.width(), _resolution.height(), PixelFormat::BGRA}, this);
    _videoOutput = true;
    _captureSession->addOutput();
    _captureSession->startRunning();
    // A camera that another program streams, or that refuses every format,
    // opens but never delivers: that is a failed start, not a silent one.
    if (!_captureSession->isRunning()) {
        qWarning() << "Error: the camera does not stream";
        return false;
    }
    return true;
}

void AVFCameraGrabber::stopCapture()
{
    std::unique_ptr<platform::CaptureSession> session;
    {
        std::unique_lock<std::mutex> lock(_mux);
        if (_captureSession)
            _captureSession->stopRunning();
        _lastSampleBuffer.reset();
        session = std::move(_captureSession);
        _videoOutput = false;
        _deviceInput = false;
        _device.reset();
    }
    // Joins the delivery thread, which may be waiting for _mux: outside the lock.
    session.reset();
}

void AVFCameraGrabber::pauseCapture(bool pause)
{
    std::unique_lock<std::mutex> lock(_mux);
    if (!_captureSession)
        return;
    if (pause)
        _captureSession->stopRunning();
    else
        _captureSession->startRunning();
}

bool AVFCameraGrabber::isRunning()
{
    std::unique_lock<std::mutex> lock(_mux);
    return _captureSession && _captureSession->isRunning();
}

VideoFramePtr AVFCameraGrabber::grabBuffer()
{
    std::unique_lock<std::mutex> lock(_mux);
    return _lastSampleBuffer;
}

bool AVFCameraGrabber::grabImage(QImage* image)
{
    if (!image)
        return false;
    std::unique_lock<std::mutex> lock(_mux);
    if (_lastSampleBuffer)
        convertSampleBufferToQImage(*_lastSampleBuffer, image);
    return !image->isNull();
}

void AVFCameraGrabber::convertSampleBufferToQImage(const VideoFrame& frame, QImage* image)
{
    if (!frame.hasImage()) {
        qDebug() << "Invalid imagebuffer";
        return;
    }
    if (frame.width <= 0 || frame.height <= 0 || frame.bytesPerRow <= 0) {
        qDebug() << "Invalid imagebuffer data";
        return;
    }
    QImage::Format format;
    switch (frame.format) {
    case PixelFormat::BGRA:
        format = QImage::Format_ARGB32;
        break;
    case PixelFormat::RGBA:
        format = QImage::Format_RGBA8888;
        break;
    default:
        return;
    }
    // A row shorter than the pixels or a buffer shorter than the rows would be read past its end.
    const qsizetype needed = qsizetype(frame.bytesPerRow) * frame.height;
    if (frame.bytesPerRow < frame.width * 4 || qsizetype(frame.bytes.size()) < needed) {
        qDebug() << "Invalid imagebuffer data";
        return;
    }
    if (!image->isNull() && image->width() == frame.width && image->height() == frame.height
        && image->format() == format) {
        if (image->bytesPerLine() == frame.bytesPerRow) {
            memcpy(image->bits(), frame.bytes.data(), size_t(needed));
        } else {
            // A padded camera row never matches the packed copy made below:
            // copy row by row rather than reallocating for every frame.
            const size_t rowBytes = size_t(frame.width) * 4;
            for (int y = 0; y < frame.height; ++y)
                memcpy(image->scanLine(y), frame.row(y), rowBytes);
        }
        return;
    }
    qDebug() << "creating QImage with " << QSize(frame.width, frame.height) << "bytesPerRow" << frame.bytesPerRow
             << format;
    const QImage wrapped(frame.bytes.data(), frame.width, frame.height, frame.bytesPerRow, format);
    *image = wrapped.copy();
}

void AVFCameraGrabber::didOutput(const VideoFramePtr& frame)
{
    if (!frame)
        return;
    {
        std::unique_lock<std::mutex> lock(_mux);
        // A frame that was waiting for the lock while the capture stopped is not kept.
        if (!_captureSession)
            return;
        _lastSampleBuffer = frame;
        if (frame->width == _resolution.width() && frame->height == _resolution.height()) {
            lock.unlock();
            if (_handler)
                _handler();
            return;
        }
        qDebug() << "AVCaptureOutput input image dimensions have changed: " << frame->width << frame->height
                 << "restarting grabber!";
        // Restart on the same session, which still exists: we hold the lock.
        _captureSession->stopRunning();
        _captureSession->removeOutput();
        _captureSession->addOutput();
        _captureSession->startRunning();
    }
}

void AVFCameraGrabber::didDrop()
{
    qDebug() << "DROPPING SAMPLE" << QDateTime::currentMSecsSinceEpoch();
}
