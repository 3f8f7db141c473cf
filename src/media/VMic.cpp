#include "media/VMic.h"

#include <QDebug>

VMic::VMic(BaseSettings*, QObject* parent)
    : QObject(parent)
{
    qInfo() << "VMic: stand-in, the virtual microphone does not run yet";
}

VMic::~VMic()
{
    qDebug() << "VMic DCTOR!";
}

bool VMic::start()
{
    emit onReconnecting(false);
    return false;
}

void VMic::stop()
{
    qDebug() << "VMic::stop";
}

void VMic::setClientsConnected(bool status)
{
    _clientsConnected.store(status);
}

bool VMic::clientsConnected() const
{
    return _clientsConnected.load();
}

bool VMic::isInputRunning()
{
    return false;
}

bool VMic::isOutputRunning()
{
    return false;
}

QAudioDevice VMic::getOutputDevice(bool)
{
    return {};
}

bool VMic::getVolume(CameraSetting& setting)
{
    setting.step = 1;
    setting.max = 100;
    setting.defaultValue = 15;
    return false;
}

bool VMic::setVolume(long, bool)
{
    return false;
}

bool VMic::getMute(CameraSetting& setting)
{
    setting.hasAuto = true;
    return false;
}

bool VMic::setMute(long, bool)
{
    return false;
}
