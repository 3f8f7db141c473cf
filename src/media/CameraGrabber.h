#pragma once

#include "media/CameraSetting.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <functional>

// Stand-in for the preview camera grabber: no camera runs yet.
class CameraGrabber : public QObject {
    Q_OBJECT
public:
    explicit CameraGrabber(QObject* parent = nullptr);
    ~CameraGrabber() override;

    static void requestCameraAccess();
    QStringList getDevicesList();
    bool startCamera(int width, int height, int index, QString name, QString controlName);
    void stopCamera();
    bool isRunning();
    bool isPreviewing();
    void startPreview();
    void stopPreview();
    void getFrame(QImage& img, std::function<void(bool)> cb);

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
};
