#pragma once

#include <QObject>
#include <QString>

#include <functional>

class BaseSettings;

// Stand-in for the virtual camera feed: no frames flow yet.
class VCam : public QObject {
    Q_OBJECT
public:
    explicit VCam(BaseSettings* settings, QObject* parent = nullptr);
    ~VCam() override;

    static bool isExtensionInstalled();
    // The callbacks get 0 failed, 1 done, 2 done after a restart, 3 needs approval.
    static void installExtension(std::function<void(int)> callback);
    static void uninstallExtension(std::function<void(int)> callback);

public slots:
    virtual bool start();
    virtual bool startGrabber();
    virtual void stopGrabber();
    virtual void stop();
    virtual bool isGrabberRunning();
    virtual bool clientsConnected();
    virtual void setClientsConnected(const bool& status);

signals:
    void onMessage(QString msg);
    void onNewFrameAvailable();
    void onReconnecting(bool status);
    void onClientsConnectedChanged(bool status);

private:
    bool _clientsConnected = true;
};
