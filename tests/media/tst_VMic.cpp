// The virtual microphone against the private sound server of the test run:
// a pipe source plays the camera's microphone, the fixture's null sink
// is the virtual audio device. Device volume and mute go to the simulated
// table, so its call log shows what was asked and the real streams stay at
// full volume.

#include "DSPTestSignals.h"
#include "HangGuard.h"
#include "MessageCounter.h"
#include "PipeMicrophone.h"
#include "PulseFixture.h"
#include "ToneFeeder.h"

#include "core/BaseSettings.h"
#include "media/VMic.h"

#include "platform/sim/AudioDeviceControl.h"
#include "platform/sim/World.h"

#include <QMediaDevices>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using SimControl = platform::sim::AudioDeviceControl;

namespace {

const QString kVirtualDescription = QStringLiteral("Tessary vMicrophone");
constexpr int kTonePeriod = 100; // 480 Hz at 48 kHz

qint16 toneAt(qint64 i)
{
    return qint16(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * double(i % kTonePeriod) / kTonePeriod)));
}

// Where a recording falls silent for 1 ms or more: "at sample N for M samples".
QString silentStretches(const QByteArray& recorded)
{
    QStringList stretches;
    const std::vector<qint16> samples = dsptest::int16s(recorded);
    const size_t count = samples.size();
    for (size_t i = 0; i < count;) {
        size_t end = i;
        while (end < count && samples[end] == 0)
            ++end;
        if (end - i >= 48)
            stretches << QStringLiteral("at %1 for %2").arg(i).arg(end - i);
        i = end + 1;
    }
    return stretches.join(QStringLiteral(", "));
}

// How much of a recording, from its first tone sample on, is the tone sample
// for sample: every period-long window after the first is compared with the
// tone at each phase. A slow or loaded run (the sanitizers, two busy cores)
// may drop audio, which only shifts the phase and spoils the windows around
// each drop; any filter would change them all.
struct ToneMatch {
    qsizetype toneSamples = 0;
    int windows = 0;
    int exact = 0;

    QString describe(const QByteArray& recorded) const
    {
        return QStringLiteral("%1 of %2 windows; silent %3").arg(exact).arg(windows).arg(silentStretches(recorded));
    }
};

ToneMatch matchTone(const QByteArray& recorded)
{
    const std::vector<qint16> samples = dsptest::int16s(recorded);
    const auto firstTone = std::find_if(samples.begin(), samples.end(), [](qint16 v) { return v != 0; });
    ToneMatch match;
    match.toneSamples = samples.end() - firstTone;
    for (auto w = firstTone + std::min<qsizetype>(kTonePeriod, match.toneSamples); samples.end() - w >= kTonePeriod;
         w += kTonePeriod) {
        ++match.windows;
        for (int k = 0; k < kTonePeriod; k++) {
            bool same = true;
            for (int i = 0; i < kTonePeriod && same; i++)
                same = w[i] == toneAt(k + i);
            if (same) {
                ++match.exact;
                break;
            }
        }
    }
    return match;
}

// The supervision's decisions among the log lines, in order.
QStringList decisions(const QStringList& log)
{
    static const QStringList kinds{
        QStringLiteral("restarting VMic, it's not running!"), QStringLiteral("stopping VMic, no clientsConnected!"),
        QStringLiteral("input device stopped being available!"), QStringLiteral("restarting VMic - elapsed >= 5000!"),
        QStringLiteral("VMic::stop")};
    QStringList out;
    for (const QString& line : log) {
        for (const QString& kind : kinds) {
            if (line == kind)
                out << kind;
        }
    }
    return out;
}

// The fixture's virtual audio device, as scripts/test-services/sound/common.bash loads it.
void loadVirtualDevice()
{
    pulse_fixture::loadModule({"module-null-sink", "sink_name=tessary_vmic", "rate=48000", "channels=1",
                               "format=s16le", pulse_fixture::described("sink_properties", kVirtualDescription)});
    pulse_fixture::loadModule({"module-remap-source", "source_name=tessary_vmic_input", "master=tessary_vmic.monitor",
                               "channels=1", "channel_map=mono", pulse_fixture::described("source_properties", kVirtualDescription)});
}

} // namespace

class TestVMic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void volumeAndMuteWithoutMicrophoneTouchNothing();
    void outputDeviceLookup();
    void missingMicrophoneFailsStart();
    void missingVirtualDeviceFailsStartAndRetries();
    void outputStartLevels_data();
    void outputStartLevels();
    void volumeAndMute();
    void volumeAndMuteWhileStopped();
    void supervision_data();
    void supervision();
    void unplugStopsAndRetries();
    void passthroughWithClientsOnly();
    void enabledFilterApplied();

private:
    bool plugMicrophone(bool playTone = true);
    void unplugMicrophone();
    std::unique_ptr<VMic> makeVMic();
    QByteArray listen(int samples, bool fromTone);

    bool _daemon = false;
    // Every log line of every thread.
    std::unique_ptr<MessageCounter> _log;
    QTemporaryDir _dir;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<BaseSettings> _settings;
    PipeMicrophone _microphone;
    std::unique_ptr<ToneFeeder> _feeder;
    qint64 _now = 1'000'000;
};

void TestVMic::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
    _daemon = pulse_fixture::available();
    _log = std::make_unique<MessageCounter>(QString());
    _settings = std::make_unique<BaseSettings>();
}

void TestVMic::init()
{
    _world = platform::sim::World::install();
    // Every filter off: what goes in must come out.
    for (auto group : {BaseSettings::DSPRNN, BaseSettings::DSPBass, BaseSettings::DSPTreble, BaseSettings::DSPAGC,
                       BaseSettings::DSPCompressor})
        _settings->setSubSetting(group, BaseSettings::Enabled, false);
    _log->take();
}

void TestVMic::cleanup()
{
    unplugMicrophone();
}

void TestVMic::cleanupTestCase()
{
    _log.reset();
}

bool TestVMic::plugMicrophone(bool playTone)
{
    const QString fifo = _dir.filePath(QStringLiteral("mic"));
    return _microphone.plug(QStringLiteral("tst_vmic_camera"), fifo, [this, fifo, playTone] {
        _feeder = std::make_unique<ToneFeeder>(fifo, toneAt, playTone);
        return _feeder->isOpen();
    });
}

void TestVMic::unplugMicrophone()
{
    _feeder.reset();
    _microphone.unplug();
}

std::unique_ptr<VMic> TestVMic::makeVMic()
{
    auto vmic = std::make_unique<VMic>(_settings.get());
    // The tests drive every tick themselves, on their own clock.
    vmic->setSupervisionInterval(3600 * 1000);
    vmic->setClock([this] { return _now; });
    return vmic;
}

// Another program recording the virtual device with low latency, until it
// has `samples` samples. The count starts 50 ms after the first data (an idle
// null sink renders in blocks of up to 2 s, so that can take a while) or,
// with `fromTone`, at the first tone sample after that. The sink plays in
// real time whatever reaches it: a count, not a time, says when the
// recording is long enough, so a slow machine only makes it take longer.
QByteArray TestVMic::listen(int samples, bool fromTone)
{
    const QString file = _dir.filePath(QStringLiteral("recorded.raw"));
    QFile::remove(file);
    // posix_spawn, as pulse_fixture::pactl: QProcess starts its child with
    // vfork on a piece of this thread's stack, and the thread sanitizer takes
    // the child's calls for this thread's own, which spoils its record of
    // this thread.
    const QByteArray path = QFile::encodeName(file);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"parec", "--device=tessary_vmic_input", "--format=s16le", "--rate=48000",
                          "--channels=1", "--latency-msec=20", nullptr};
    pid_t parec = -1;
    const int spawned = posix_spawnp(&parec, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return QByteArray();
    QElapsedTimer waited;
    waited.start();
    qsizetype firstData = -1;
    QByteArray recorded;
    while (recorded.isEmpty() && waited.elapsed() < kHangGuardMs) {
        QTest::qWait(20);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        if (firstData < 0) {
            if (!data.isEmpty())
                firstData = data.size();
            continue;
        }
        qsizetype from = firstData + 4800;
        from += from % 2; // on a sample
        if (fromTone) {
            while (from + 1 < data.size() && data[from] == 0 && data[from + 1] == 0)
                from += 2;
        }
        if (data.size() - from >= qsizetype(samples) * 2)
            recorded = data.mid(from, qsizetype(samples) * 2);
    }
    ::kill(parec, SIGTERM);
    int status = 0;
    ::waitpid(parec, &status, 0);
    return recorded;
}

void TestVMic::volumeAndMuteWithoutMicrophoneTouchNothing()
{
    // An empty device name would match the first microphone in the list.
    auto vmic = makeVMic();
    QVERIFY(!vmic->isInputRunning());
    _world->audioDeviceControl->clearCalls();
    CameraSetting volume;
    volume.value = 99;
    QVERIFY(!vmic->getVolume(volume));
    QCOMPARE(volume.value, 0);
    QCOMPARE(volume.step, 1);
    QCOMPARE(volume.max, 100);
    QCOMPARE(volume.min, 0);
    QCOMPARE(volume.defaultValue, 15);
    QVERIFY(!volume.hasAuto);
    QVERIFY(!vmic->setVolume(40, false));
    CameraSetting mute;
    QVERIFY(!vmic->getMute(mute));
    QVERIFY(mute.hasAuto);
    QVERIFY(!mute.isAuto);
    QVERIFY(!vmic->setMute(0, true));
    QCOMPARE(_world->audioDeviceControl->calls(), QStringList());
}

void TestVMic::outputDeviceLookup()
{
    REQUIRE_DAEMON();
    const QAudioDevice device = VMic::getOutputDevice(false);
    QVERIFY(!device.isNull());
    QCOMPARE(device.description(), kVirtualDescription);
    QVERIFY(_log->take().join('\n').contains(QStringLiteral("Found virtual output audio device")));
    VMic::getOutputDevice(true);
    QVERIFY(_log->take().filter(QStringLiteral("Output audio device")).size() >= 1);
}

void TestVMic::missingMicrophoneFailsStart()
{
    REQUIRE_DAEMON();
    auto vmic = makeVMic();
    QSignalSpy reconnecting(vmic.get(), &VMic::onReconnecting);
    QVERIFY(!vmic->start());
    QCOMPARE(reconnecting.size(), 1);
    QCOMPARE(reconnecting.at(0).at(0).toBool(), false);
    QVERIFY(!vmic->isInputRunning());
    QVERIFY(!vmic->isOutputRunning());
}

void TestVMic::missingVirtualDeviceFailsStartAndRetries()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    // Take the fixture's virtual device away for this test.
    const int sink = pulse_fixture::deviceIndex(QStringLiteral("sinks"), QStringLiteral("tessary_vmic"));
    QVERIFY(sink >= 0);
    const QString modules = pulse_fixture::pactl({"list", "short", "modules"});
    QList<int> fixtureModules;
    for (const QString& line : modules.split('\n')) {
        if (line.contains(QStringLiteral("sink_name=tessary_vmic")) || line.contains(QStringLiteral("source_name=tessary_vmic_input")))
            fixtureModules.prepend(line.section('\t', 0, 0).toInt());
    }
    QCOMPARE(fixtureModules.size(), 2);
    for (int index : fixtureModules)
        pulse_fixture::unloadModule(index);
    bool restored = false;
    auto restore = qScopeGuard([&restored] {
        if (!restored)
            loadVirtualDevice();
    });
    QTRY_VERIFY_WITH_TIMEOUT(VMic::getOutputDevice(false).isNull(), kHangGuardMs);
    // Without the driver the quiet lookup logs nothing.
    _log->take();
    QVERIFY(VMic::getOutputDevice(false).isNull());
    QCOMPARE(_log->take(), QStringList());

    auto vmic = makeVMic();
    QVERIFY(!vmic->start());
    // The microphone stays open until the next tick closes it and tries again.
    QVERIFY(vmic->isInputRunning());
    QVERIFY(!vmic->isOutputRunning());

    loadVirtualDevice();
    restored = true;
    QTRY_VERIFY_WITH_TIMEOUT(!VMic::getOutputDevice(false).isNull(), kHangGuardMs);
    _log->take();
    vmic->superviseNow();
    QCOMPARE(decisions(_log->take()).first(), QStringLiteral("restarting VMic, it's not running!"));
    QVERIFY(vmic->isInputRunning());
    QVERIFY(vmic->isOutputRunning());
}

void TestVMic::outputStartLevels_data()
{
    QTest::addColumn<int>("userMute"); // -1 never set, 0 unmuted, 1 muted
    QTest::addColumn<bool>("volumeReadable");
    QTest::addColumn<QStringList>("expected");

    const QStringList virtualDevice{"setVolume 2 1 input", "setVolume 2 1 output", "setMute 2 0 input",
                                    "setMute 2 0 output"};
    const QStringList microphone{"getVolume 1 input", "setVolume 1 0 input", "setVolume 1 0.15 input",
                                 "setMute 1 0 input"};
    QTest::newRow("no mute set") << -1 << true << virtualDevice + microphone;
    QTest::newRow("user unmuted") << 0 << true << virtualDevice + microphone;
    QTest::newRow("user muted: muted again") << 1 << true << virtualDevice + microphone + QStringList{"setMute 1 1 input"};
    QTest::newRow("microphone volume unreadable") << 1 << false << virtualDevice + QStringList{"getVolume 1 input"};
}

void TestVMic::outputStartLevels()
{
    REQUIRE_DAEMON();
    QFETCH(int, userMute);
    QFETCH(bool, volumeReadable);
    QFETCH(QStringList, expected);

    QVERIFY(plugMicrophone());
    auto vmic = makeVMic();
    if (userMute >= 0)
        vmic->setMute(0, userMute == 1); // before the start: remembered for it
    if (!volumeReadable)
        _world->audioDeviceControl->setFailure(SimControl::Operation::GetVolume, 5);
    _world->audioDeviceControl->clearCalls();
    QVERIFY(vmic->start());
    QStringList calls = _world->audioDeviceControl->calls();
    calls.removeAll(QStringLiteral("listDevices input"));
    calls.removeAll(QStringLiteral("listDevices output"));
    QCOMPARE(calls, expected);
}

void TestVMic::volumeAndMute()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    auto vmic = makeVMic();
    QVERIFY(vmic->start());
    auto& table = *_world->audioDeviceControl;

    table.setDeviceVolume(SimControl::kCameraMicrophoneId, true, 0.157f);
    CameraSetting volume;
    QVERIFY(vmic->getVolume(volume));
    QCOMPARE(volume.value, 15);
    QVERIFY(vmic->setVolume(40, true));
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputVolume, 0.4f);

    CameraSetting mute;
    table.setDeviceMuteFlag(SimControl::kCameraMicrophoneId, true, 2);
    QVERIFY(vmic->getMute(mute));
    QVERIFY(mute.isAuto);
    QVERIFY(vmic->setMute(0, false));
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, 0u);
    QVERIFY(vmic->getMute(mute));
    QVERIFY(!mute.isAuto);

    // A failed read is unknown, not muted.
    table.setDeviceMuteFlag(SimControl::kCameraMicrophoneId, true, 1);
    table.setFailure(SimControl::Operation::GetMute, 7);
    QVERIFY(!vmic->getMute(mute));
    QVERIFY(!mute.isAuto);
    table.setFailure(SimControl::Operation::GetVolume, 7);
    QVERIFY(!vmic->getVolume(volume));
    QCOMPARE(volume.max, 100);
}

void TestVMic::volumeAndMuteWhileStopped()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    auto vmic = makeVMic();
    auto& table = *_world->audioDeviceControl;
    // Never started, and started then stopped (nobody watched for a while):
    // the microphone is there all the same, its levels the user's to set.
    for (bool started : {false, true}) {
        if (started) {
            QVERIFY(vmic->start());
            vmic->stop();
        }
        QVERIFY(!vmic->isInputRunning());
        table.setDeviceVolume(SimControl::kCameraMicrophoneId, true, 0.3f);
        table.setDeviceMuteFlag(SimControl::kCameraMicrophoneId, true, 0);
        CameraSetting volume;
        QVERIFY2(vmic->getVolume(volume), started ? "stopped" : "never started");
        QCOMPARE(volume.value, 30);
        QVERIFY(vmic->setVolume(55, false));
        QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputVolume, 0.55f);
        QVERIFY(vmic->setMute(0, true));
        QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, 1u);
        CameraSetting mute;
        QVERIFY(vmic->getMute(mute));
        QVERIFY(mute.isAuto);
        QVERIFY(vmic->setMute(0, false));
    }
}

void TestVMic::supervision_data()
{
    QTest::addColumn<bool>("clients");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("available");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");

    const QString notRunning = QStringLiteral("restarting VMic, it's not running!");
    const QString noClients = QStringLiteral("stopping VMic, no clientsConnected!");
    const QString gone = QStringLiteral("input device stopped being available!");
    const QString silent = QStringLiteral("restarting VMic - elapsed >= 5000!");
    const QString stop = QStringLiteral("VMic::stop");

    QTest::newRow("clients, stopped: start") << true << false << true << qint64(0)
                                             << QStringList{notRunning, stop} << true;
    QTest::newRow("no clients, running: stop") << false << true << true << qint64(0)
                                               << QStringList{noClients, stop} << false;
    QTest::newRow("no clients, stopped: nothing") << false << false << true << qint64(0) << QStringList{} << false;
    QTest::newRow("clients, running, 4999 ms quiet: nothing") << true << true << true << qint64(4999)
                                                              << QStringList{} << true;
    QTest::newRow("clients, running, 5000 ms quiet: restart") << true << true << true << qint64(5000)
                                                              << QStringList{silent, stop} << true;
    QTest::newRow("clients, running, microphone gone: stop and retry")
        << true << true << false << qint64(0) << QStringList{gone, stop, silent, stop} << true;
}

void TestVMic::supervision()
{
    REQUIRE_DAEMON();
    QFETCH(bool, clients);
    QFETCH(bool, running);
    QFETCH(bool, available);
    QFETCH(qint64, elapsedMs);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);

    // No audio flows in this test, not even what a tone left in the pipe: a
    // late block would count as the microphone being heard after the clock moved.
    QVERIFY(plugMicrophone(false));
    auto vmic = makeVMic();
    if (running)
        QVERIFY(vmic->start());
    QCOMPARE(vmic->isOutputRunning(), running);
    vmic->setClientsConnected(clients);
    if (!available)
        _world->audioDeviceControl->removeDevice(SimControl::kCameraMicrophoneId);
    _now += elapsedMs;
    _log->take();
    vmic->superviseNow();
    QCOMPARE(decisions(_log->take()), expected);
    QCOMPARE(vmic->isInputRunning() && vmic->isOutputRunning(), runningAfter);
}

void TestVMic::unplugStopsAndRetries()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    auto vmic = makeVMic();
    QVERIFY(vmic->start());
    unplugMicrophone();
    _world->audioDeviceControl->removeDevice(SimControl::kCameraMicrophoneId);
    _log->take();
    QSignalSpy reconnecting(vmic.get(), &VMic::onReconnecting);
    vmic->superviseNow();
    QCOMPARE(decisions(_log->take()), (QStringList{"input device stopped being available!", "VMic::stop",
                                                "restarting VMic - elapsed >= 5000!", "VMic::stop"}));
    QCOMPARE(reconnecting.size(), 1);
    QCOMPARE(reconnecting.at(0).at(0).toBool(), false);
    QVERIFY(!vmic->isInputRunning());
    // While it stays away every tick tries again.
    vmic->superviseNow();
    QCOMPARE(decisions(_log->take()), (QStringList{"restarting VMic, it's not running!", "VMic::stop"}));
}

void TestVMic::passthroughWithClientsOnly()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    auto vmic = makeVMic();
    QVERIFY(vmic->start());
    // All filters off: the tone arrives sample for sample.
    const QByteArray played = listen(24000 + kTonePeriod, true);
    const ToneMatch first = matchTone(played);
    QVERIFY2(first.toneSamples > 24000, qPrintable(QString::number(first.toneSamples)));
    QVERIFY2(first.exact >= first.windows / 3, qPrintable(first.describe(played)));

    // Without clients the next tick stops it: silence.
    vmic->setClientsConnected(false);
    vmic->superviseNow();
    QVERIFY(!vmic->isOutputRunning());
    const QByteArray silent = listen(24000, false);
    QVERIFY(silent.size() > 0);
    QCOMPARE(silent.count(char(0)), silent.size());

    // Clients again: the next tick restarts it and the tone is back, however
    // long the restart takes to reach the device.
    vmic->setClientsConnected(true);
    vmic->superviseNow();
    QVERIFY(vmic->isOutputRunning());
    const QByteArray again = listen(24000, true);
    QVERIFY(again.size() > 0);
    const ToneMatch back = matchTone(again);
    QVERIFY2(back.exact >= back.windows / 3, qPrintable(back.describe(again)));
}

void TestVMic::enabledFilterApplied()
{
    REQUIRE_DAEMON();
    QVERIFY(plugMicrophone());
    // Automatic gain alone: the tone (RMS 0.17, peak 8000) is brought down to
    // the target RMS 0.15, a peak of about 6950. The gain moves with a time
    // constant of about 1.7 s and servers start delivering at different
    // times, so the level is measured once it has settled: after 4 s of
    // audio, within 1 % of the target, or 5 % when a slow run drops blocks.
    _settings->setSubSetting(BaseSettings::DSPAGC, BaseSettings::Enabled, true);
    _settings->setSubSetting(BaseSettings::DSPAGC, BaseSettings::DSP_Strength, 50);
    auto vmic = makeVMic();
    QVERIFY(vmic->start());
    // Four seconds of tone bring the slowly moving gain close to its target.
    const QByteArray played = listen(48000 * 4 + 24000, true);
    const std::vector<qint16> samples = dsptest::int16s(played);
    QCOMPARE(samples.size(), size_t(48000 * 4 + 24000));
    int peak = 0;
    for (auto v = samples.end() - 24000; v != samples.end(); ++v)
        peak = std::max(peak, std::abs(int(*v)));
    QVERIFY2(peak > 6750 && peak < 7300, qPrintable(QString::number(peak)));
}

TESSARY_PULSE_TEST_MAIN(TestVMic, QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_VMic.moc"
