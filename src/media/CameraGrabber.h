#pragma once

#include "media/CameraSetting.h"

#include <QImage>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class Worker;

// The preview's camera front end: captures one camera (in practice the
// virtual camera) for the preview and pairs it with the physical camera whose
// USB Video Class controls the settings rows adjust. Public operations run on
// the caller's thread; preview frames are grabbed on the grabber's own task
// thread. The grab and the control requests take separate locks, so a slow
// USB request never holds up the preview.
class CameraGrabber : public QObject {
    Q_OBJECT
public:
    // Asks for camera access when undecided, and waits for the answer.
    explicit CameraGrabber(QObject* parent = nullptr);
    ~CameraGrabber() override;

    // Blocks until the user has answered when camera access is undecided.
    static void requestCameraAccess();
    QStringList getDevicesList();
    // Opens the camera named `name` (preferably the one at `index`) at
    // width x |height| and pairs the first camera whose name contains
    // `controlName` (any case) with its control unit. True when both were
    // found, even if the capture did not start.
    bool startCamera(int width, int height, int index, QString name, QString controlName);
    void stopCamera();
    bool isRunning();
    bool isPreviewing();
    void startPreview();
    void stopPreview();
    // Grabs the latest frame into `img` on the grabber's thread, then calls
    // `cb` there with whether `img` holds a picture. The task shares `img`, so
    // the caller may let go of it at any time; it must not touch it before
    // `cb` runs. Refused (cb never called) while 2 grabs are pending, and not
    // called back when no camera runs.
    void getFrame(std::shared_ptr<QImage> img, std::function<void(bool)> cb);

    // Camera controls: a getter fills `setting` and returns whether the values
    // came from the device; without a running camera it fills built-in values
    // and returns false. A setter returns whether the device took the value.
    bool getBrightness(CameraSetting& setting);
    bool setBrightness(long value, bool autoMode);
    bool getContrast(CameraSetting& setting);
    bool setContrast(long value, bool autoMode);
    bool getSaturation(CameraSetting& setting);
    bool setSaturation(long value, bool autoMode);
    bool getSharpness(CameraSetting& setting);
    bool setSharpness(long value, bool autoMode);
    bool getZoom(CameraSetting& setting);
    bool setZoom(long value, bool autoMode);
    bool getFocus(CameraSetting& setting);
    bool setFocus(long value, bool autoMode);
    bool getWhiteBalance(CameraSetting& setting);
    bool setWhiteBalance(long value, bool autoMode);
    bool getExposure(CameraSetting& setting);
    bool setExposure(long value, bool autoMode);
    bool getBacklightCompensation(CameraSetting& setting);
    bool setBacklightCompensation(long value, bool autoMode);
    bool getPowerLine(CameraSetting& setting);
    bool setPowerLine(long value, bool autoMode);

signals:
    void onNewFrameAvailable();
    void onBrightness(long value, bool autoMode);
    void onContrast(long value, bool autoMode);
    void onExposure(long value, bool autoMode);
    void onSaturation(long value, bool autoMode);
    void onSharpness(long value, bool autoMode);
    void onZoom(long value, bool autoMode);
    void onWhiteBalance(long value, bool autoMode);
    void onFocus(long value, bool autoMode);
    void onBacklightCompensation(long value, bool autoMode);
    void onPowerLine(long value, bool autoMode);

private:
    struct Opaque;
    enum class Control;
    bool getControl(Control control, CameraSetting& setting);
    bool setControl(Control control, long value, bool autoMode);

    // _opaque changes only with both locks held (one std::scoped_lock), so
    // either lock is enough to read it. _captureMutex also covers the capture
    // and _running, _controlMutex the control unit.
    std::shared_ptr<Opaque> _opaque;
    std::mutex _captureMutex;
    std::mutex _controlMutex;
    QSharedPointer<Worker> _worker;
};
