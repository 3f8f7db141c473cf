#pragma once

#include "media/CameraSetting.h"

#include <QAudioDevice>
#include <QObject>

#include <atomic>

class BaseSettings;

// Stand-in for the virtual microphone: no audio flows yet.
class VMic : public QObject {
    Q_OBJECT
public:
    explicit VMic(BaseSettings* settings, QObject* parent = nullptr);
    ~VMic() override;

    virtual bool start();
    virtual void stop();
    void setClientsConnected(bool status);
    bool clientsConnected() const;
    bool isInputRunning();
    bool isOutputRunning();

    static QAudioDevice getOutputDevice(bool verbose);

    bool getVolume(CameraSetting& setting);
    bool setVolume(long value, bool autoMode);
    bool getMute(CameraSetting& setting);
    bool setMute(long value, bool autoMode);

signals:
    void onVolume(long value, bool autoMode);
    void onMute(long value, bool autoMode);
    void onMessage(QString msg);
    void onReconnecting(bool status);

private:
    std::atomic<bool> _clientsConnected{true};
};
