/*
 * Runs a capture camera and pairs it with a USB Video Class unit, matched by USB location, that
 * serves the image controls. startCamera finds the capture camera by index, checks it by name, and
 * finds a control camera by a fragment of its name, then builds an Opaque holding the grabber and
 * the unit. Frames are grabbed asynchronously on a worker that queues at most two grabs. Two
 * mutexes split the work: _captureMutex covers capture, preview and grabs, _controlMutex covers
 * control reads and writes, and every replacement of _opaque takes both at once. Each control maps
 * through a table to its UVC name and to a fallback setting shown while no camera runs.
 */
#include "media/CameraGrabber.h"

#include "core/Worker.h"
#include "media/AVFCameraGrabber.h"
#include "media/uvc/Uvc.h"
#include "platform/Platform.h"
#include "platform/UsbLocation.h"

#include <QDebug>

#include <optional>
#include <semaphore>

// Everything tied to one running camera; startCamera and stopCamera replace it as a whole.
struct CameraGrabber::Opaque {
    Opaque(CameraGrabber* owner, const platform::CameraDevice& camera, const platform::CameraDevice& controlCamera,
           int width, int height);
    ~Opaque();

    std::unique_ptr<AVFCameraGrabber> _grabber;
    // Unique id of the control camera (the physical one).
    QString _controlDeviceId;
    // The control camera's USB Video Class unit; empty when none matched.
    // The controls below talk to that unit.
    std::optional<uvc::Device> _uvcDevice;
    // True while capture runs and is not paused; an Opaque whose start failed keeps it false.
    bool _running = false;
};

namespace {

// The control unit is paired by location: its location text is a prefix of
// the control camera's unique id.
std::optional<uvc::Device> findControlUnit(const QString& controlDeviceId)
{
    // The first matching unit wins when several locations are prefixes of the id.
    for (const uvc::Device& device : uvc::listDevices()) {
        if (controlDeviceId.startsWith(platform::usbLocationText(device.locationId)))
            return device;
    }
    return std::nullopt;
}

// Forgets the USB Video Class devices found so far, so the next camera
// discovers them afresh.
void resetControlUnits()
{
    uvc::reset();
}

} // namespace

CameraGrabber::Opaque::Opaque(CameraGrabber* owner, const platform::CameraDevice& camera,
                              const platform::CameraDevice& controlCamera, int width, int height)
{
    // The grabber's handler emits onNewFrameAvailable on the owner.
    const std::function<void()> handler = [owner] { emit owner->onNewFrameAvailable(); };
    _grabber = std::make_unique<AVFCameraGrabber>(&handler, camera, QSize(width, height));
    _controlDeviceId = controlCamera.uniqueId;
    // May find no unit; the controls then return false while capture still works.
    _uvcDevice = findControlUnit(_controlDeviceId);
}

CameraGrabber::Opaque::~Opaque()
{
    qDebug() << "CameraGrabber::Opaque DCTOR!";
    // Capture stops before the grabber is destroyed.
    if (_grabber) {
        _grabber->stopCapture();
        _running = false;
        qDebug() << "stopped camera grabbing" << static_cast<void*>(this);
    }
    _grabber.reset();
    _uvcDevice.reset();
    // Runs last, so the next camera looks its units up from scratch.
    resetControlUnits();
}

CameraGrabber::CameraGrabber(QObject* parent)
    : QObject(parent)
{
    // May block the constructor until the user answers the access prompt.
    requestCameraAccess();
    _worker = Worker::create(this, true);
    // A grab asked for while two are already queued is refused, and getFrame logs it.
    _worker->setMaxAsyncQueueSize(2);
}

CameraGrabber::~CameraGrabber()
{
    // Pending grabs are dropped before the camera goes, so none runs during teardown.
    _worker->shutdown();
    {
        // Both locks are held, so neither a grab nor a control call sees the Opaque while it is
        // destroyed.
        std::scoped_lock lock(_captureMutex, _controlMutex);
        _opaque.reset();
    }
    _worker.reset();
}

void CameraGrabber::requestCameraAccess()
{
    // Without a camera system there is nothing to ask and the call returns quietly.
    const auto system = platform::services()->cameraSystem;
    if (!system)
        return;
    using Authorization = platform::CameraSystem::Authorization;
    switch (system->authorization()) {
    case Authorization::Authorized:
        qInfo() << "Camera access already granted.";
        return;
    case Authorization::NotDetermined: {
        // Shared with the answer, which may still be unwinding when we return.
        auto answered = std::make_shared<std::binary_semaphore>(0);
        system->requestAccess([answered](bool granted) {
            qInfo() << (granted ? "Camera access granted." : "Camera access denied.");
            answered->release();
        });
        // Waits until the answer arrives; granted or denied, the result is only logged.
        answered->acquire();
        return;
    }
    case Authorization::Denied:
    case Authorization::Restricted:
        qInfo() << "Camera access denied or restricted.";
        return;
    }
}

QStringList CameraGrabber::getDevicesList()
{
    QStringList names;
    // Listed in availableCameras order, the order startCamera's index refers to.
    for (const auto& camera : AVFCameraGrabber::availableCameras())
        names << camera.localizedName;
    return names;
}

bool CameraGrabber::startCamera(int width, int height, int index, QString name, QString controlName)
{
    {
        // The old camera is released before the list is read, so every early return below leaves
        // no camera at all.
        std::scoped_lock lock(_captureMutex, _controlMutex);
        _opaque.reset();
    }
    // A negative height is taken as its magnitude.
    height = std::abs(height);

    std::scoped_lock lock(_captureMutex, _controlMutex);
    const QList<platform::CameraDevice> cameras = AVFCameraGrabber::availableCameras();
    if (index < 0 || index >= cameras.size())
        return false;

    std::optional<platform::CameraDevice> camera;
    // The index is trusted only when its name matches; otherwise the first camera with that exact
    // name is used.
    if (cameras.at(index).localizedName == name) {
        camera = cameras.at(index);
    } else {
        qWarning() << "description" << name << "mismatch (vs" << cameras.at(index).localizedName
                   << "looking for correct device";
        for (const auto& candidate : cameras) {
            qDebug() << "checking" << candidate.localizedName;
            if (candidate.localizedName == name) {
                qDebug() << "found" << name;
                camera = candidate;
                break;
            }
        }
        if (!camera) {
            qWarning() << "unable to find" << name;
            return false;
        }
    }

    std::optional<platform::CameraDevice> control;
    for (const auto& candidate : cameras) {
        // The first camera whose name contains the fragment, ignoring case; it may be the capture
        // camera itself, and an empty fragment matches the first camera.
        if (candidate.localizedName.contains(controlName, Qt::CaseInsensitive)) {
            qDebug() << "found control device" << controlName;
            control = candidate;
            break;
        }
    }
    if (!control) {
        qWarning() << "unable to find control device" << controlName;
        return false;
    }

    _opaque = std::make_shared<Opaque>(this, *camera, *control, width, height);
    // The Opaque is kept even when capture fails to start, so isRunning reports true while
    // isPreviewing reports false.
    _opaque->_running = _opaque->_grabber->startCapture();
    if (_opaque->_running)
        qDebug() << "started camera grabbing" << static_cast<void*>(_opaque.get());
    else
        qWarning() << "unable to start physical device camera!" << static_cast<void*>(_opaque.get());
    // Reports success once a camera and control device were found, whether or not capture started.
    return true;
}

void CameraGrabber::stopCamera()
{
    std::scoped_lock lock(_captureMutex, _controlMutex);
    _opaque.reset();
}

bool CameraGrabber::isRunning()
{
    std::lock_guard<std::mutex> lock(_captureMutex);
    // Running means a camera was set up, not that frames are arriving.
    return bool(_opaque);
}

bool CameraGrabber::isPreviewing()
{
    std::lock_guard<std::mutex> lock(_captureMutex);
    return _opaque && _opaque->_running;
}

void CameraGrabber::startPreview()
{
    std::lock_guard<std::mutex> lock(_captureMutex);
    if (!_opaque || !_opaque->_grabber)
        return;
    // false resumes capture.
    _opaque->_grabber->pauseCapture(false);
    _opaque->_running = true;
    qDebug() << "paused camera grabbing" << "false" << static_cast<void*>(_opaque.get());
}

void CameraGrabber::stopPreview()
{
    std::lock_guard<std::mutex> lock(_captureMutex);
    if (!_opaque || !_opaque->_grabber)
        return;
    _opaque->_grabber->pauseCapture(true);
    _opaque->_running = false;
    qDebug() << "paused camera grabbing" << "true" << static_cast<void*>(_opaque.get());
}

void CameraGrabber::getFrame(std::shared_ptr<QImage> img, std::function<void(bool)> cb)
{
    // _worker is set for the grabber's whole life: no lock needed to read it.
    if (!_worker || !img)
        return;
    // The grab copies `img` and `cb` and locks only when it runs, so a camera stopped meanwhile is
    // skipped and `cb` is never called.
    const bool queued = _worker->runFunctionAsync([this, img, cb](QObject*) {
        bool result;
        {
            std::lock_guard<std::mutex> lock(_captureMutex);
            if (!_opaque || !_opaque->_grabber)
                return;
            result = _opaque->_grabber->grabImage(img.get());
        }
        // `cb` runs after the lock is released, so it can call methods that take _captureMutex
        // without deadlocking.
        if (cb)
            cb(result);
    });
    if (!queued)
        qWarning() << "skipping grabImage, too much work in queue...";
}

// ---- Camera controls -------------------------------------------------------

enum class CameraGrabber::Control {
    // The order must match controlSpec's table rows.
    Brightness,
    Contrast,
    Saturation,
    Sharpness,
    Zoom,
    Focus,
    WhiteBalance,
    Exposure,
    BacklightCompensation,
    PowerLine,
};

namespace {

struct ControlSpec {
    QString name; // the USB Video Class control
    QString autoName; // its automatic control, when not "auto-" + name
    // Copied whole into the caller's setting when no camera runs.
    CameraSetting fallback; // what the control shows while no camera runs
};

const ControlSpec& controlSpec(int control)
{
    namespace names = uvc::controls::names;
    // Indexed by the Control's integer value, so Focus (5) reads the sixth row.
    static const ControlSpec table[] = {
        {names::brightness, {}, {0, 1, 64, -64, 0, false, false}},
        {names::contrast, {}, {32, 1, 95, 0, 32, false, false}},
        {names::saturation, {}, {52, 1, 100, 0, 52, false, false}},
        {names::sharpness, {}, {2, 1, 7, 1, 2, false, false}},
        {names::zoom, {}, {0, 1, 60, 0, 0, false, false}},
        // "auto-focus" is not "auto-" + "focus-abs".
        {names::focus, names::autoFocus, {0, 1, 1023, 0, 0, true, false}},
        {names::whiteBalance, {}, {4600, 1, 6500, 2800, 4600, true, false}},
        {names::exposureTime, {}, {166, 1, 2041, 3, 166, true, false}},
        {names::backlightCompensation, {}, {0, 1, 1, 0, 0, false, false}},
        {names::powerLine, {}, {0, 1, 2, 0, 0, false, false}},
    };
    return table[control];
}

// Camera-terminal exposure modes (bitmap codes).
constexpr long kExposureManual = 1;
constexpr long kExposureAperturePriority = 8; // automatic exposure time

} // namespace

// With no camera the caller still gets the fallback values, but the result is false.
bool CameraGrabber::getControl(Control control, CameraSetting& setting)
{
    std::lock_guard<std::mutex> lock(_controlMutex);
    const ControlSpec& spec = controlSpec(int(control));
    if (!_opaque) {
        setting = spec.fallback;
        return false;
    }
    // Without a control unit the caller's record stays as it was.
    if (!_opaque->_uvcDevice)
        return false;
    const uvc::Device& device = *_opaque->_uvcDevice;
    // Reads the value, range and step, plus the automatic state through autoName when one is
    // given.
    const auto read = uvc::getControl(device, spec.name, spec.autoName);
    if (!read)
        return false;
    setting.value = read->value;
    setting.step = read->step;
    setting.max = read->max;
    setting.min = read->min;
    setting.defaultValue = read->defaultValue;
    if (control == Control::Exposure) {
        // The exposure mode is a control of its own; its default mode counts as automatic.
        const auto mode = uvc::getControl(device, uvc::controls::names::exposureMode);
        setting.hasAuto = mode.has_value();
        // Without an exposure-mode control, hasAuto and isAuto are both false.
        setting.isAuto = mode && mode->value == mode->defaultValue;
    } else {
        // Controls that report no automatic mode read as manual.
        setting.hasAuto = read->autoMode.has_value();
        setting.isAuto = read->autoMode.value_or(false);
    }
    return true;
}

bool CameraGrabber::setControl(Control control, long value, bool autoMode)
{
    std::lock_guard<std::mutex> lock(_controlMutex);
    // Without a camera or control unit nothing is written.
    if (!_opaque || !_opaque->_uvcDevice)
        return false;
    const uvc::Device& device = *_opaque->_uvcDevice;
    if (control == Control::Exposure) {
        // Automatic exposure writes only the mode; `value` is ignored.
        if (autoMode)
            return uvc::setControl(device, uvc::controls::names::exposureMode, kExposureAperturePriority, false);
        // The time is written even when the mode is not taken; its own write tells.
        uvc::setControl(device, uvc::controls::names::exposureMode, kExposureManual, false);
        return uvc::setControl(device, uvc::controls::names::exposureTime, value, false);
    }
    const ControlSpec& spec = controlSpec(int(control));
    // The spec's autoName tells the unit which control to switch for focus.
    return uvc::setControl(device, spec.name, value, autoMode, spec.autoName);
}

// Each accessor pair forwards to getControl or setControl with its own Control value.
bool CameraGrabber::getBrightness(CameraSetting& s) { return getControl(Control::Brightness, s); }
bool CameraGrabber::setBrightness(long v, bool a) { return setControl(Control::Brightness, v, a); }
bool CameraGrabber::getContrast(CameraSetting& s) { return getControl(Control::Contrast, s); }
bool CameraGrabber::setContrast(long v, bool a) { return setControl(Control::Contrast, v, a); }
bool CameraGrabber::getSaturation(CameraSetting& s) { return getControl(Control::Saturation, s); }
bool CameraGrabber::setSaturation(long v, bool a) { return setControl(Control::Saturation, v, a); }
bool CameraGrabber::getSharpness(CameraSetting& s) { return getControl(Control::Sharpness, s); }
bool CameraGrabber::setSharpness(long v, bool a) { return setControl(Control::Sharpness, v, a); }
bool CameraGrabber::getZoom(CameraSetting& s) { return getControl(Control::Zoom, s); }
bool CameraGrabber::setZoom(long v, bool a) { return setControl(Control::Zoom, v, a); }
bool CameraGrabber::getFocus(CameraSetting& s) { return getControl(Control::Focus, s); }
bool CameraGrabber::setFocus(long v, bool a) { return setControl(Control::Focus, v, a); }
bool CameraGrabber::getWhiteBalance(CameraSetting& s) { return getControl(Control::WhiteBalance, s); }
bool CameraGrabber::setWhiteBalance(long v, bool a) { return setControl(Control::WhiteBalance, v, a); }
bool CameraGrabber::getExposure(CameraSetting& s) { return getControl(Control::Exposure, s); }
bool CameraGrabber::setExposure(long v, bool a) { return setControl(Control::Exposure, v, a); }
bool CameraGrabber::getBacklightCompensation(CameraSetting& s) { return getControl(Control::BacklightCompensation, s); }
bool CameraGrabber::setBacklightCompensation(long v, bool a) { return setControl(Control::BacklightCompensation, v, a); }
bool CameraGrabber::getPowerLine(CameraSetting& s) { return getControl(Control::PowerLine, s); }
bool CameraGrabber::setPowerLine(long v, bool a) { return setControl(Control::PowerLine, v, a); }
