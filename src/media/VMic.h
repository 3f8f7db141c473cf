#pragma once

#include "media/CameraSetting.h"

#include <QAudioDevice>
#include <QObject>
#include <QSharedPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AudioInput;
class AudioOutput;
class BaseSettings;
class DSPAGCFilter;
class DSPBassFilter;
class DSPDynamicsCompressorFilter;
class DSPRNNFilter;
class DSPTrebleFilter;
class QTimer;
class Worker;

// The virtual microphone: while the virtual camera has clients it plays the
// camera's microphone, through the enabled filters, into the virtual audio
// device. A supervision tick every 5 s starts and stops the pipeline as
// clients come and go, stops it when the microphone disappears and restarts
// it when no audio has flowed for 5 s. Lives on its own task thread.
class VMic : public QObject {
    Q_OBJECT
public:
    static constexpr int kSupervisionIntervalMs = 5000;
    static constexpr qint64 kSilenceLimitMs = 5000;

    explicit VMic(BaseSettings* settings, QObject* parent = nullptr);
    ~VMic() override;

    // Restarts the pipeline; true when it runs. Also starts the supervision.
    virtual bool start();
    // Stops the pipeline; the supervision keeps running.
    virtual void stop();
    // The virtual camera's client state; any thread.
    void setClientsConnected(bool status);
    bool clientsConnected() const;
    bool isInputRunning();
    bool isOutputRunning();

    // The virtual audio device, or a null device when the system has none.
    static QAudioDevice getOutputDevice(bool verbose);

    // The physical microphone's input volume and mute, whether the pipeline
    // runs or not. Without the microphone they act on nothing and return false.
    bool getVolume(CameraSetting& setting);
    bool setVolume(long value, bool autoMode);
    bool getMute(CameraSetting& setting);
    bool setMute(long value, bool autoMode);

    // Test seams: the wall clock (ms since the epoch) the supervision reads,
    // the supervision interval, and one supervision tick run at once on the
    // virtual microphone's thread.
    void setClock(std::function<qint64()> nowMs);
    void setSupervisionInterval(int ms);
    void superviseNow();

signals:
    void onVolume(long value, bool autoMode);
    void onMute(long value, bool autoMode);
    void onMessage(QString msg);
    void onReconnecting(bool status);

private:
    bool startInput();
    bool startOutput();
    void stopInput();
    void stopOutput();
    void processBlock();
    void supervise();
    // True when the microphone's level was reset.
    bool resetDeviceLevels(const QString& virtualDevice, const QString& microphone);
    QString inputDescription();
    // The open microphone's name, else the listed one's; empty without one.
    QString microphoneDescription();
    static QAudioDevice physicalMicrophone();
    qint64 now() const;

    std::mutex _mutex;
    QSharedPointer<Worker> _worker;
    QTimer* _timer = nullptr;
    BaseSettings* _settings = nullptr;
    std::atomic<qint64> _lastActivityMs{0};
    QAudioDevice _inputDevice;
    QAudioDevice _outputDevice;
    AudioInput* _input = nullptr;
    AudioOutput* _output = nullptr;
    std::shared_ptr<DSPDynamicsCompressorFilter> _compressor;
    std::shared_ptr<DSPBassFilter> _bass;
    std::shared_ptr<DSPTrebleFilter> _treble;
    std::shared_ptr<DSPAGCFilter> _agc;
    std::shared_ptr<DSPRNNFilter> _rnn;
    std::atomic<bool> _clientsConnected{true};
    // The mute the user last asked for, re-applied after each output start.
    std::optional<bool> _userMute;
    std::function<qint64()> _nowMs;
    int _intervalMs = kSupervisionIntervalMs;
};
