#include "media/CameraGrabber.h"

#include <QDebug>

CameraGrabber::CameraGrabber(QObject* parent)
    : QObject(parent)
{
    qInfo() << "CameraGrabber: stand-in, no camera capture yet";
}

CameraGrabber::~CameraGrabber()
{
    qDebug() << "CameraGrabber DCTOR!";
}

void CameraGrabber::requestCameraAccess() {}

QStringList CameraGrabber::getDevicesList()
{
    return {};
}

bool CameraGrabber::startCamera(int, int, int, QString, QString)
{
    return false;
}

void CameraGrabber::stopCamera() {}

bool CameraGrabber::isRunning()
{
    return false;
}

bool CameraGrabber::isPreviewing()
{
    return false;
}

void CameraGrabber::startPreview() {}

void CameraGrabber::stopPreview() {}

void CameraGrabber::getFrame(QImage&, std::function<void(bool)> cb)
{
    if (cb)
        cb(false);
}
