#include "media/VCam.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

VCam::VCam(BaseSettings*, QObject* parent)
    : QObject(parent)
{
    qInfo() << "VCam: stand-in, the virtual camera does not run yet";
}

VCam::~VCam()
{
    qDebug() << "VCam DCTOR!";
}

bool VCam::isExtensionInstalled()
{
    return false;
}

static void answerLater(std::function<void(int)> callback, int result)
{
    if (!callback || !QCoreApplication::instance())
        return;
    QTimer::singleShot(0, QCoreApplication::instance(), [callback, result] { callback(result); });
}

void VCam::installExtension(std::function<void(int)> callback)
{
    qInfo() << "VCam: stand-in, cannot install the camera extension";
    answerLater(std::move(callback), 0);
}

void VCam::uninstallExtension(std::function<void(int)> callback)
{
    qInfo() << "VCam: stand-in, cannot uninstall the camera extension";
    answerLater(std::move(callback), 0);
}

bool VCam::start()
{
    qInfo() << "VCam: stand-in start, letting start-up continue without a virtual camera";
    return true;
}

bool VCam::startGrabber()
{
    return false;
}

void VCam::stopGrabber() {}

void VCam::stop() {}

bool VCam::isGrabberRunning()
{
    return false;
}

bool VCam::clientsConnected()
{
    return _clientsConnected;
}

void VCam::setClientsConnected(const bool& status)
{
    if (status == _clientsConnected)
        return;
    _clientsConnected = status;
    emit onClientsConnectedChanged(status);
}
