/*
 * Runs the virtual microphone pipeline. The physical microphone is found by its description and
 * opened as an AudioInput, and the virtual audio device is opened as an AudioOutput, both on the
 * Worker's thread. Each chunk the input reports is queued to that thread, passed through the
 * enabled DSP stages and written to the output. A timer on the same thread calls supervise, which
 * starts, stops or restarts the pipeline from the client flag, the microphone's availability and
 * the time of the last written block. _mutex guards the device fields and _userMute for readers on
 * other threads.
 */
#include "media/VMic.h"

#include "core/BaseSettings.h"
#include "core/Worker.h"
#include "media/AVFUtils.h"
#include "media/AudioInput.h"
#include "media/AudioOutput.h"
#include "media/DSPAGCFilter.h"
#include "media/DSPBassFilter.h"
#include "media/DSPDynamicsCompressorFilter.h"
#include "media/DSPRNNFilter.h"
#include "media/DSPTrebleFilter.h"

#include <QDateTime>
#include <QDebug>
#include <QMediaDevices>
#include <QTimer>

namespace {

// Both devices are matched by a substring of their description, ignoring case, and the first match
// in the system's list wins.
const QString kPhysicalMatch = QStringLiteral("Tessary Camera");
const QString kVirtualMatch = QStringLiteral("Tessary VMic");
// Names given to the opened input and output through setName; they only show up in the log lines
// here.
const QString kInputLabel = QStringLiteral("Physical_Audio_Input");
const QString kOutputLabel = QStringLiteral("Virtual_Audio_Output");
// The microphone's input level that resetDeviceLevels leaves after each output start; as a 0–100
// setting this is the 15 that getVolume reports as its default.
constexpr float kMicrophoneStartVolume = 0.15f;

// The input and the output are both opened with this format: mono, signed 16-bit samples, 48000
// Hz.
QAudioFormat requestedFormat()
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(1);
    format.setSampleRate(48000);
    return format;
}

} // namespace

VMic::VMic(BaseSettings* settings, QObject* parent)
    : QObject(parent)
    , _settings(settings)
    , _compressor(std::make_shared<DSPDynamicsCompressorFilter>())
    , _bass(std::make_shared<DSPBassFilter>())
    , _treble(std::make_shared<DSPTrebleFilter>())
    , _agc(std::make_shared<DSPAGCFilter>())
    , _rnn(std::make_shared<DSPRNNFilter>())
{
    _clientsConnected.store(true);
    // The timer is made inside runFunctionSync, so it lives on the worker's thread and its
    // timeouts run supervise there, in order with the queued processBlock calls.
    _worker = Worker::create(this, true);
    _worker->runFunctionSync([this](QObject*) {
        _timer = new QTimer(this);
        connect(_timer, &QTimer::timeout, this, &VMic::supervise);
    });
}

VMic::~VMic()
{
    qDebug() << "VMic DCTOR! - before runFunctionSync";
    // The timer goes first, on its own thread, so no supervise tick can start the pipeline again
    // while stop tears it down. The worker is shut down last because stop still runs its work on
    // it.
    _worker->runFunctionSync([this](QObject*) {
        if (_timer) {
            _timer->stop();
            delete _timer;
            _timer = nullptr;
        }
    });
    qDebug() << "VMic DCTOR! - after runFunctionSync";
    stop();
    qDebug() << "VMic DCTOR! - after stop";
    _worker->shutdown();
    _worker.reset();
    qDebug() << "VMic DCTOR! - after _worker.reset()";
}

qint64 VMic::now() const
{
    // Without an injected clock, this is the wall clock in ms since the epoch.
    return _nowMs ? _nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void VMic::setClock(std::function<qint64()> nowMs)
{
    // The clock is set on the worker's thread, where supervise and processBlock read it.
    // runFunctionSync returns only after the lambda ran, so the reference to nowMs is still valid
    // when it is moved from.
    _worker->runFunctionSync([this, &nowMs](QObject*) { _nowMs = std::move(nowMs); });
}

void VMic::setSupervisionInterval(int ms)
{
    // A running timer is restarted at once with the new interval; a stopped one picks it up at its
    // next start.
    _worker->runFunctionSync([this, ms](QObject*) {
        _intervalMs = ms;
        if (_timer && _timer->isActive())
            _timer->start(ms);
    });
}

void VMic::superviseNow()
{
    _worker->runFunctionSync([this](QObject*) { supervise(); });
}

bool VMic::start()
{
    // Each start begins with both ends closed. The output is only tried once the input opened. The
    // timer starts even after a failed start, so while clients stay connected the next tick tries
    // again.
    stop();
    bool running = false;
    if (startInput())
        running = startOutput();
    _worker->runFunctionSync([this](QObject*) {
        if (_timer && !_timer->isActive())
            _timer->start(_intervalMs);
    });
    emit onReconnecting(running);
    return running;
}

void VMic::stop()
{
    qDebug() << "VMic::stop";
    // The input goes first: closing it drops its onDataRead connection, and a block still queued
    // on the worker then finds _input null and writes nothing.
    stopInput();
    stopOutput();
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
    std::lock_guard<std::mutex> lock(_mutex);
    // Running needs both a recorded device and an open AudioInput; startInput sets the two
    // together under the lock, and stopInput clears both.
    return !_inputDevice.isNull() && _input;
}

bool VMic::isOutputRunning()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return !_outputDevice.isNull() && _output;
}

QAudioDevice VMic::getOutputDevice(bool verbose)
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice& device : outputs) {
        if (verbose)
            qDebug() << "Output audio device" << device.id() << device.description();
        // The first output whose description contains kVirtualMatch; with verbose set, every
        // device checked before it is logged too.
        if (device.description().contains(kVirtualMatch, Qt::CaseInsensitive)) {
            qDebug() << "Found virtual output audio device" << device.id() << device.description();
            return device;
        }
    }
    return {};
}

bool VMic::startInput()
{
    stopInput();
    // The start counts as activity, so the silence limit runs from now rather than from 0, which
    // stopInput has just stored.
    _lastActivityMs.store(now());

    QAudioDevice found;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs) {
        qDebug() << "Input audio device" << device.id() << device.description();
        if (device.description().contains(kPhysicalMatch, Qt::CaseInsensitive)) {
            qDebug() << "Found physicial input audio device" << device.id() << device.description();
            found = device;
            break;
        }
    }
    // No matching microphone leaves the pipeline down and start returns false.
    if (found.isNull())
        return false;

    // On a failed open the new input is deleted and nothing is recorded, so isInputRunning below
    // returns false.
    _worker->runFunctionSync([this, &found](QObject*) {
        auto* input = new AudioInput(nullptr);
        qDebug() << "preferred input format for" << found.description() << found.preferredFormat();
        if (input->open(found, requestedFormat()) != QAudio::NoError) {
            delete input;
            return;
        }
        input->setName(kInputLabel);
        input->setVolume(1.0f);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _inputDevice = found;
            _input = input;
        }
        const QAudioFormat actual = input->format();
        qDebug() << "Successfully opened audio input " << found.description() << "format: "
                 << actual.sampleFormat() << " " << actual.channelCount() << " " << actual.sampleRate() << "("
                 << input->name() << ")";
    });
    return isInputRunning();
}

bool VMic::startOutput()
{
    stopOutput();
    // The output is fed from the input, so it only goes up over an open one.
    if (!isInputRunning())
        return false;
    const QAudioDevice device = getOutputDevice(true);
    if (device.isNull())
        return false;

    _worker->runFunctionSync([this, &device](QObject*) {
        // This is checked again on the worker's thread, the only place _input is written.
        if (!_input)
            return;
        auto* output = new AudioOutput(nullptr);
        qDebug() << "preferred output format for" << device.description() << device.preferredFormat();
        if (output->open(device, requestedFormat()) != QAudio::NoError) {
            delete output;
            return;
        }
        output->setName(kOutputLabel);
        output->setVolume(1.0f);
        QAudioDevice microphone;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _outputDevice = device;
            _output = output;
            microphone = _inputDevice;
        }
        const QAudioFormat actual = output->format();
        qDebug() << "Successfully opened audio output " << device.description() << "format: "
                 << actual.sampleFormat() << " " << actual.channelCount() << " " << actual.sampleRate() << "("
                 << output->name() << ")";

        // Each chunk is handed to this thread without waiting: the device
        // threads never wait for the virtual microphone's thread.
        connect(_input, &AudioInput::onDataRead, this,
                [this] { _worker->runFunctionAsync([this](QObject*) { processBlock(); }); },
                Qt::DirectConnection);

        // The reset passes through 0: what the microphone captured until now
        // is at its old level and then silent. The capture starts again here,
        // so the output's first block is audio at the start level.
        if (resetDeviceLevels(device.description(), microphone.description())
            && _input->open(microphone, requestedFormat()) == QAudio::NoError)
            _input->setVolume(1.0f);
    });
    return isOutputRunning();
}

// The virtual device is set to full volume and unmuted for both values of the last flag, while the
// microphone is only touched with the flag set to true.
bool VMic::resetDeviceLevels(const QString& virtualDevice, const QString& microphone)
{
    AVFUtils::setDeviceVolumeByName(virtualDevice, 1.0f, true);
    AVFUtils::setDeviceVolumeByName(virtualDevice, 1.0f, false);
    AVFUtils::setDeviceMuteByName(virtualDevice, false, true);
    AVFUtils::setDeviceMuteByName(virtualDevice, false, false);

    float volume = 0.0f;
    // If the microphone's level cannot be read, it is left untouched and false comes back, so
    // startOutput does not reopen the input.
    if (!AVFUtils::getDeviceVolumeByName(microphone, volume, true))
        return false;
    // The level goes down to 0 first and then up to kMicrophoneStartVolume.
    AVFUtils::setDeviceVolumeByName(microphone, 0.0f, true);
    AVFUtils::setDeviceVolumeByName(microphone, kMicrophoneStartVolume, true);
    AVFUtils::setDeviceMuteByName(microphone, false, true);
    // The reset unmutes; a microphone the user muted must not go live.
    std::optional<bool> userMute;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // _userMute is copied under the lock because setMute writes it under the same lock from
        // the caller's thread.
        userMute = _userMute;
    }
    // A mute never set through setMute counts as unmuted.
    if (userMute.value_or(false))
        AVFUtils::setDeviceMuteByName(microphone, true, true);
    return true;
}

void VMic::stopInput()
{
    qDebug() << "VMic::stopInput";
    // The pointer is taken under the lock, but the close and delete run outside it on the worker
    // thread that owns the input. The fields and the activity time are cleared even when nothing
    // was open.
    _worker->runFunctionSync([this](QObject*) {
        AudioInput* input = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            input = _input;
        }
        if (input) {
            qDebug() << "Closing " << input->device().description() << "(" << input->name() << ")";
            // This drops the onDataRead connection made in startOutput before the input is closed.
            input->disconnect(this);
            input->close();
            delete input;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _input = nullptr;
        _inputDevice = QAudioDevice();
        _lastActivityMs.store(0);
    });
}

void VMic::stopOutput()
{
    qDebug() << "VMic::stopOutput";
    _worker->runFunctionSync([this](QObject*) {
        AudioOutput* output = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The output is closed and deleted on the worker's thread outside the lock, and the
            // fields are cleared whether or not one was open.
            output = _output;
        }
        if (output) {
            qDebug() << "Closing " << output->device().description() << "(" << output->name() << ")";
            output->close();
            delete output;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _output = nullptr;
        _outputDevice = QAudioDevice();
    });
}

void VMic::processBlock()
{
    // Only this thread writes _input and _output: no lock needed to read them.
    AudioBufferManager::AudioSample block = _input ? _input->getData() : AudioBufferManager::AudioSample();
    // A null block (no input, or nothing to read) or a closed output ends the call without writing
    // and without counting as activity.
    if (!block || !_output)
        return;

    // The stages run in this fixed order. Each enabled stage takes the previous one's output;
    // disabled stages are skipped. Without settings every stage is skipped and the block passes
    // through unchanged.
    const struct {
        BaseSettings::Settings group;
        DSPFilter* filter;
    } chain[] = {
        {BaseSettings::DSPRNN, _rnn.get()},
        {BaseSettings::DSPBass, _bass.get()},
        {BaseSettings::DSPTreble, _treble.get()},
        {BaseSettings::DSPAGC, _agc.get()},
        {BaseSettings::DSPCompressor, _compressor.get()},
    };
    for (const auto& stage : chain) {
        if (!_settings || !_settings->getSubSetting(stage.group, BaseSettings::Enabled).toBool())
            continue;
        // A stage's settings are read again for every block, so a change applies from the next
        // block on.
        BaseSettings::SettingsMap map;
        _settings->getSubSettings(stage.group, map);
        AudioBufferManager::AudioSample out;
        stage.filter->process(map, block, out);
        block = std::move(out);
    }
    _output->putData(block, true);
    // Only a written block moves the activity time that supervise measures silence from.
    _lastActivityMs.store(now());
}

void VMic::supervise()
{
    // The four cases are: clients wanted but down leads to a start; running without clients leads
    // to a stop; both true means stop if the microphone is no longer available. Neither true does
    // nothing.
    const bool running = isInputRunning() && isOutputRunning();
    const bool clients = _clientsConnected.load();
    qDebug() << "VMic, clientsConnected" << clients;

    if (clients && !running) {
        qDebug() << "restarting VMic, it's not running!";
        start();
    } else if (!clients && running) {
        qDebug() << "stopping VMic, no clientsConnected!";
        stop();
    } else if (clients && running) {
        if (!AVFUtils::isDeviceAvailable(inputDescription(), true)) {
            qDebug() << "input device stopped being available!";
            stop();
        }
        // Silence is timed from the last written block. For example, a block at 10000 ms and now
        // at 15000 ms gives 5000 ≥ kSilenceLimitMs, which triggers a restart.
        if (now() - _lastActivityMs.load() >= kSilenceLimitMs) {
            qDebug() << "restarting VMic - elapsed >= 5000!";
            start();
        }
    }
}

QString VMic::inputDescription()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _inputDevice.description();
}

QString VMic::microphoneDescription()
{
    // The open input's device is used first; only when none is open is the system's list searched
    // again.
    const QString open = inputDescription();
    if (!open.isEmpty())
        return open;
    // Stopped (no clients for a while): the microphone is still there, and
    // its level and mute are still the user's to see and set.
    return physicalMicrophone().description();
}

QAudioDevice VMic::physicalMicrophone()
{
    // This uses the same match as startInput: the first input whose description contains
    // kPhysicalMatch, otherwise a null device.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs)
        if (device.description().contains(kPhysicalMatch, Qt::CaseInsensitive))
            return device;
    return {};
}

bool VMic::getVolume(CameraSetting& setting)
{
    // The range is filled before any check, so a caller gets 0–100 in steps of 1 with a default of
    // 15 even when the read fails, and the value stays 0.
    setting.value = 0;
    setting.step = 1;
    setting.max = 100;
    setting.min = 0;
    setting.defaultValue = 15;
    setting.hasAuto = false;
    setting.isAuto = false;
    const QString microphone = microphoneDescription();
    if (microphone.isEmpty())
        return false;
    float volume = 0.0f;
    const bool ok = AVFUtils::getDeviceVolumeByName(microphone, volume, true);
    // The device level in 0..1 is scaled to 0..100 and truncated, so 0.5 gives 50.
    setting.value = static_cast<long>(volume * 100.0f);
    return ok;
}

bool VMic::setVolume(long value, bool)
{
    const QString microphone = microphoneDescription();
    if (microphone.isEmpty())
        return false;
    // The value is divided by 100, so 15 sets 0.15; autoMode is not used here.
    return AVFUtils::setDeviceVolumeByName(microphone, static_cast<float>(value) / 100.0f, true);
}

bool VMic::getMute(CameraSetting& setting)
{
    // Mute has no range: it is carried in isAuto, and hasAuto marks that field as present.
    setting.value = 0;
    setting.step = 0;
    setting.max = 0;
    setting.min = 0;
    setting.defaultValue = 0;
    setting.hasAuto = true;
    setting.isAuto = false;
    const QString microphone = microphoneDescription();
    if (microphone.isEmpty())
        return false;
    bool muted = false;
    const bool ok = AVFUtils::getDeviceMuteByName(microphone, muted, true);
    // A failed read is unknown, not muted: writing it back must not mute a
    // working microphone.
    setting.isAuto = ok && muted;
    return ok;
}

bool VMic::setMute(long, bool autoMode)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The mute travels in autoMode and value is unused. It is stored before the device check,
        // so resetDeviceLevels applies it once a microphone opens, even if this call found none.
        _userMute = autoMode;
    }
    const QString microphone = microphoneDescription();
    if (microphone.isEmpty())
        return false;
    return AVFUtils::setDeviceMuteByName(microphone, autoMode, true);
}
