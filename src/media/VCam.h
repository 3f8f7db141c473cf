#pragma once

#include "media/PostProcessor.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class BaseSettings;
class QTimer;
class Worker;

// Feeds the virtual camera: captures the physical camera at 1280x720, passes
// each frame through the frame step into the camera extension's sink, and
// every poll interval follows the extension's client count, keeping the
// capture running only while clients watch.
class VCam : public QObject {
    Q_OBJECT
public:
    // Asks for camera access when undecided, and waits for the answer.
    explicit VCam(BaseSettings* settings, QObject* parent = nullptr);
    ~VCam() override;

    // True once the extension was found running (and from then on).
    static bool isExtensionInstalled();
    // The callbacks get 0 failed, 1 done, 2 done after a restart, 3 needs
    // approval; later on the GUI thread, once per answer, and one request may
    // answer twice (3, then 1 or 0). Every answer goes to the most recent
    // request's callback, and none once that request's `requester` (a GUI
    // thread object) is destroyed.
    static void installExtension(QObject* requester, std::function<void(int)> callback);
    static void uninstallExtension(QObject* requester, std::function<void(int)> callback);
    // Forgets what the requests learned (tests).
    static void resetExtensionState();

    std::shared_ptr<PostProcessor> postProcessor() const { return _postProcessor; }

    // Injection points for tests: the clock in ms since the epoch and the
    // poll interval (applies from the next start of the poll timer).
    void setClock(std::function<qint64()> nowMs);
    void setPollIntervalMs(int ms);
    // One client poll, run on the worker; returns once done.
    void pollClients();
    bool isPollTimerActive();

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
    struct Opaque;
    void poll();
    void processFrame();
    // With _mutex held. What they would signal is left for the caller to
    // send once the lock is released: a failure's message in `message`, the
    // capture's states for onReconnecting in `reconnecting`.
    bool startGrabberLocked(QString* message, QList<bool>& reconnecting);
    void stopGrabberLocked(QList<bool>& reconnecting);
    // Replaces what the sink holds with a black frame; returns once a reader
    // would get it.
    void blankSink();
    void stopLocked(QList<bool>& reconnecting);
    bool isGrabberRunningLocked() const;
    void emitReconnecting(const QList<bool>& statuses);
    qint64 nowMs() const;

    std::shared_ptr<Opaque> _opaque;
    std::mutex _mutex;
    QSharedPointer<Worker> _worker;
    std::shared_ptr<PostProcessor> _postProcessor;
    QTimer* _timer = nullptr;
    qint64 _lastFrameMs = 0;
    std::atomic<bool> _clientsConnected{true};
    std::function<qint64()> _clock;
    int _pollIntervalMs = 5000;
};
