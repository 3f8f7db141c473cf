// The virtual microphone as another program records it, on the private
// sound server of the test run: a pipe source plays the camera's microphone
// with a tone, the device volume goes through the Linux backend (so each
// output start's reset acts on that source), and parec records the virtual
// audio device's source as any recording program would.

#include "DSPTestSignals.h"
#include "HangGuard.h"
#include "PulseFixture.h"
#include "ToneFeeder.h"

#include "core/BaseSettings.h"
#include "media/VMic.h"

#include "platform/linux/AudioDeviceControl.h"
#include "platform/sim/World.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kMicDescription = QStringLiteral("Tessary Camera Microphone");
constexpr int kRate = 48000;
// A period that no chunk or block size is a multiple of: audio lost or
// repeated anywhere shows as a step of the tone's phase.
constexpr double kToneHz = 997.0;
constexpr double kToneDbfs = -12.0;
// Where each output start puts the microphone: an amplitude of 0.15.
const double kResetDb = 20.0 * std::log10(0.15);

double toneAt(qint64 i)
{
    const double amplitude = 32768.0 * std::pow(10.0, kToneDbfs / 20.0);
    return amplitude * std::sin(2.0 * std::numbers::pi * kToneHz * double(i) / kRate);
}

// The level of a tone in dBFS: a full-scale sine is 0 dBFS.
double levelDbfs(const std::vector<qint16>& samples, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    const double rms = std::sqrt(sum / double(count));
    return 20.0 * std::log10(rms * std::numbers::sqrt2 / 32768.0);
}

// What a recording of the tone shows: stretches of silence, and steps of
// the tone's phase (audio lost or repeated without a silence).
struct Dropouts {
    QStringList gaps;  // "at SECONDS s: MS ms"
    int longGaps = 0;  // over 10 ms
    // Of those, the ones that last whole cycles of PipeWire's graph.
    int wholeCycleGaps = 0;
    QStringList steps; // "at SECONDS s"
    // Steps not at the edge of a gap over 10 ms: audio lost or repeated
    // while the stream went on.
    int stepsApart = 0;

    QString describe() const
    {
        return QStringLiteral("%1 gaps (%2 over 10 ms) [%3]; %4 phase steps [%5]")
            .arg(gaps.size())
            .arg(longGaps)
            .arg(gaps.join(QStringLiteral(", ")))
            .arg(steps.size())
            .arg(steps.join(QStringLiteral(", ")));
    }
};

// The private PipeWire's graph runs in cycles of this many samples.
constexpr size_t kPipeWireCycle = 1024;

Dropouts findDropouts(const std::vector<qint16>& samples, size_t from)
{
    Dropouts found;
    const size_t count = samples.size();
    std::vector<std::pair<size_t, size_t>> longGaps; // first sample, end
    for (size_t i = from; i < count;) {
        size_t end = i;
        while (end < count && std::abs(int(samples[end])) <= 2)
            ++end;
        // A tone this loud has no run of near-zero samples a millisecond long.
        if (end - i >= kRate / 1000) {
            found.gaps << QStringLiteral("%1 s: %2 ms").arg(double(i) / kRate, 0, 'f', 2).arg(double(end - i) * 1000 / kRate);
            if (end - i > size_t(kRate / 100)) {
                ++found.longGaps;
                longGaps.emplace_back(i, end);
                if ((end - i) % kPipeWireCycle == 0)
                    ++found.wholeCycleGaps;
            }
        }
        i = end + 1;
    }
    // The phase of each 10 ms window against the tone at the same sample.
    constexpr size_t kWindow = kRate / 100;
    double previous = 0;
    bool havePrevious = false;
    for (size_t w = from; w + kWindow <= count; w += kWindow) {
        double re = 0, im = 0, energy = 0;
        for (size_t i = w; i < w + kWindow; ++i) {
            const double angle = 2.0 * std::numbers::pi * kToneHz * double(i) / kRate;
            re += samples[i] * std::cos(angle);
            im += samples[i] * std::sin(angle);
            energy += double(samples[i]) * samples[i];
        }
        // Windows holding silence are the gaps' business.
        if (std::hypot(re, im) * std::hypot(re, im) < 0.9 * energy * kWindow / 2) {
            havePrevious = false;
            continue;
        }
        const double phase = std::atan2(im, re);
        if (havePrevious) {
            double step = std::abs(phase - previous);
            step = std::min(step, 2.0 * std::numbers::pi - step);
            if (step > 0.1) {
                found.steps << QStringLiteral("%1 s").arg(double(w) / kRate, 0, 'f', 2);
                // A gap may take part of a cycle with it: the windows on
                // either side of it step then.
                const bool atGap = std::any_of(longGaps.begin(), longGaps.end(), [w](const auto& gap) {
                    return w + 2 * kWindow >= gap.first && w <= gap.second + kWindow;
                });
                if (!atGap)
                    ++found.stepsApart;
            }
        }
        previous = phase;
        havePrevious = true;
    }
    return found;
}

// The private PipeWire test server runs without real-time priority: on a
// busy machine its graph now and then misses whole cycles of a stream, and
// the recording has that much silence. A plain pacat with a second queued,
// recorded at the sink's own monitor, gets these as often (0 to 4 a minute)
// as the virtual microphone does, so they are the server's. Real-time data
// threads, as a desktop gives them, do not end them: with SCHED_FIFO data
// threads the plain pacat still missed cycles while a build ran. On a
// virtual test machine the processors themselves stop now and then (one or
// two for 80 to 140 ms, or all for about 30 ms, as real-time threads pinned
// to each saw it), and the server's nodes miss the cycles meanwhile; with
// every processor busy they miss some without such a stop. A gap of any
// other length is the virtual microphone's.
bool onlyServerCycleMisses(const Dropouts& found)
{
    return pulse_fixture::isPipeWire() && found.longGaps > 0 && found.longGaps == found.wholeCycleGaps;
}

QAudioDevice findInput(const QString& description)
{
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
        if (d.description() == description)
            return d;
    }
    return {};
}

} // namespace

class TestVMicRecorded : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void levelAsRecorded();
    void fromTheStreamsFirstSample();
    void aMinuteWithoutDropouts();

private:
    bool plugMicrophone();
    void unplugMicrophone();
    std::unique_ptr<VMic> startVMic();
    std::vector<qint16> record(int seconds, size_t* toneStart, const std::function<void()>& whileRecording = {});

    bool _daemon = false;
    QTemporaryDir _dir;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<BaseSettings> _settings;
    int _micModule = -1;
    std::unique_ptr<ToneFeeder> _feeder;
};

void TestVMicRecorded::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
    _daemon = pulse_fixture::available();
    _world = platform::sim::World::install();
    auto services = std::make_shared<platform::Services>(*_world->services());
    services->audioDeviceControl = std::make_shared<platform::lnx::AudioDeviceControl>();
    platform::install(services);
    _settings = std::make_unique<BaseSettings>();
}

void TestVMicRecorded::init()
{
    REQUIRE_DAEMON();
    pulse_fixture::unloadLeftovers();
    for (auto group : {BaseSettings::DSPRNN, BaseSettings::DSPBass, BaseSettings::DSPTreble, BaseSettings::DSPAGC,
                       BaseSettings::DSPCompressor})
        _settings->setSubSetting(group, BaseSettings::Enabled, false);
    QVERIFY(plugMicrophone());
}

void TestVMicRecorded::cleanup()
{
    unplugMicrophone();
}

bool TestVMicRecorded::plugMicrophone()
{
    const QString fifo = _dir.filePath(QStringLiteral("mic"));
    _micModule = pulse_fixture::loadModule({"module-pipe-source", "source_name=tst_vmicrec_camera", "file=" + fifo,
                                            "format=s16le", "rate=48000", "channels=1",
                                            pulse_fixture::described("source_properties", kMicDescription)});
    if (_micModule < 0)
        return false;
    _feeder = std::make_unique<ToneFeeder>(fifo, [](qint64 i) { return qint16(std::lround(toneAt(i))); });
    if (!_feeder->isOpen())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (findInput(kMicDescription).isNull() && waited.elapsed() < kHangGuardMs)
        QTest::qWait(20);
    return !findInput(kMicDescription).isNull();
}

void TestVMicRecorded::unplugMicrophone()
{
    _feeder.reset();
    pulse_fixture::unloadModule(_micModule);
    _micModule = -1;
}

std::unique_ptr<VMic> TestVMicRecorded::startVMic()
{
    auto vmic = std::make_unique<VMic>(_settings.get());
    vmic->setSupervisionInterval(3600 * 1000);
    if (!vmic->start())
        return nullptr;
    return vmic;
}

// parec with its own defaults, as a recording program opens a microphone,
// until it has `seconds` of audio after the tone's first sample (the count
// of samples, not the time, says when: a slow machine only takes longer).
// The file is looked at sparingly: this process's threads play the tone and
// carry the virtual microphone meanwhile. `whileRecording` runs once the
// recording has brought a tenth of a second, and the tone is looked for only
// in what comes after that: PipeWire's remapped monitor hands a new recorder
// first the two cycles it held when its last recorder left (pacat and parec
// alone show it), which may be the tone of an earlier stream.
std::vector<qint16> TestVMicRecorded::record(int seconds, size_t* toneStart, const std::function<void()>& whileRecording)
{
    const QString file = _dir.filePath(QStringLiteral("recorded.raw"));
    QFile::remove(file);
    QProcess parec;
    parec.setStandardOutputFile(file);
    parec.start(QStringLiteral("parec"),
                {"--device=tessary_vmic_input", "--format=s16le", "--rate=48000", "--channels=1"});
    if (!parec.waitForStarted(kHangGuardMs))
        return {};
    QFile recorded(file);
    qint64 searched = 0; // bytes looked through for the tone's start
    std::optional<qint64> toneByte;
    bool ran = false;
    const qint64 wanted = qint64(seconds) * kRate * 2;
    QElapsedTimer waited;
    waited.start();
    const qint64 limit = kHangGuardMs + qint64(seconds) * 2000;
    while (waited.elapsed() < limit) {
        QTest::qWait(100);
        if (!recorded.isOpen() && !recorded.open(QIODevice::ReadOnly))
            continue;
        if (whileRecording && !ran) {
            if (recorded.size() < kRate / 10 * 2)
                continue;
            // A whole sample: parec writes whatever it has.
            searched = recorded.size() / 2 * 2;
            whileRecording();
            ran = true;
        }
        if (!toneByte) {
            recorded.seek(searched);
            const std::vector<qint16> fresh = dsptest::int16s(recorded.read(recorded.size() - searched));
            const auto first = std::find_if(fresh.begin(), fresh.end(), [](qint16 v) { return std::abs(v) > 2; });
            if (first != fresh.end())
                toneByte = searched + qint64(first - fresh.begin()) * 2;
            searched += qint64(fresh.size()) * 2;
        }
        if (toneByte && recorded.size() >= *toneByte + wanted)
            break;
    }
    parec.terminate();
    parec.waitForFinished(kHangGuardMs);
    if (!toneByte || !recorded.seek(0))
        return {};
    std::vector<qint16> samples = dsptest::int16s(recorded.read(*toneByte + wanted));
    *toneStart = size_t(*toneByte / 2);
    return samples;
}

// Each start sets the microphone to 15 % as an amplitude: a -12 dBFS tone
// arrives 16.5 dB lower. Automatic gain then lifts it towards its target (it
// has been at work on the tone before the recording starts).
void TestVMicRecorded::levelAsRecorded()
{
    auto vmic = startVMic();
    QVERIFY(vmic);
    CameraSetting volume;
    QVERIFY(vmic->getVolume(volume));
    QCOMPARE(volume.value, 15);

    size_t toneStart = 0;
    std::vector<qint16> samples = record(2, &toneStart);
    QCOMPARE(samples.size(), toneStart + 2 * kRate);
    const double off = levelDbfs(samples, toneStart + kRate, kRate);
    qInfo("filters off: %.2f dBFS", off);
    QVERIFY2(std::abs(off - (kToneDbfs + kResetDb)) < 1.0, qPrintable(QString::number(off)));
    vmic.reset();

    // A target of 0.15 RMS: -13.5 dBFS. The gain moves with a time constant
    // of about 1.7 s; after 4 s of the tone it has come most of the way.
    _settings->setSubSetting(BaseSettings::DSPAGC, BaseSettings::Enabled, true);
    _settings->setSubSetting(BaseSettings::DSPAGC, BaseSettings::DSP_Strength, 50);
    const double target = 20.0 * std::log10(0.15 * std::numbers::sqrt2);
    vmic = startVMic();
    QVERIFY(vmic);
    samples = record(4, &toneStart);
    QCOMPARE(samples.size(), toneStart + 4 * kRate);
    const double early = levelDbfs(samples, toneStart + kRate / 10, kRate / 10);
    const double late = levelDbfs(samples, toneStart + 4 * kRate - kRate / 2, kRate / 2);
    qInfo("automatic gain: %.2f dBFS after 0.1 s, %.2f dBFS after 4 s (target %.2f)", early, late, target);
    QVERIFY2(late >= early - 0.5 && late > off + 6.0,
             qPrintable(QStringLiteral("%1 -> %2, %3 without").arg(early).arg(late).arg(off)));
    QVERIFY2(late > target - 3.0 && late < target + 0.5, qPrintable(QString::number(late)));
}

// A recording already running when the virtual microphone starts hears its
// stream from the first sample at the level the start sets, without a gap.
// The start takes the microphone through 0 to its start level: what it
// captured before that was louder, and silent while at 0.
void TestVMicRecorded::fromTheStreamsFirstSample()
{
    std::unique_ptr<VMic> vmic;
    size_t toneStart = 0;
    const std::vector<qint16> samples = record(2, &toneStart, [&] { vmic = startVMic(); });
    QVERIFY(vmic);
    QCOMPARE(samples.size(), toneStart + 2 * kRate);
    const Dropouts found = findDropouts(samples, toneStart);
    if (onlyServerCycleMisses(found))
        QSKIP(qPrintable(QStringLiteral("PipeWire missed cycles: ") + found.describe()));
    QVERIFY2(found.longGaps == 0, qPrintable(found.describe()));
    const double first = levelDbfs(samples, toneStart, kRate / 20);
    const QString level = QStringLiteral("first 50 ms at %1 dBFS").arg(first);
    QVERIFY2(std::abs(first - (kToneDbfs + kResetDb)) < 1.0, qPrintable(level));
}

// A minute of the tone as a recording program gets it: no silence over
// 10 ms, no audio lost or repeated.
void TestVMicRecorded::aMinuteWithoutDropouts()
{
    auto vmic = startVMic();
    QVERIFY(vmic);
    size_t toneStart = 0;
    const std::vector<qint16> samples = record(60, &toneStart);
    QCOMPARE(samples.size(), toneStart + 60 * kRate);
    // The first tenth of a second may still be the stream's start.
    const Dropouts found = findDropouts(samples, toneStart + kRate / 10);
    qInfo("%s: %s", pulse_fixture::isPipeWire() ? "PipeWire" : "PulseAudio", qPrintable(found.describe()));
    // Audio lost or repeated away from a gap is the stream's own on either
    // server: the server's missed cycles leave silence.
    QVERIFY2(found.stepsApart == 0, qPrintable(found.describe()));
    if (onlyServerCycleMisses(found))
        QSKIP(qPrintable(QStringLiteral("PipeWire missed cycles: ") + found.describe()));
    // Any other gap is the output's. A written stream that ran dry on
    // PipeWire was drained by Qt's sink (AudioOutput.h): one cycle and then
    // 90 to 170 ms of silence, in most busy minutes.
    QCOMPARE(found.longGaps, 0);
}

TESSARY_PULSE_TEST_MAIN(TestVMicRecorded, QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_VMicRecorded.moc"
