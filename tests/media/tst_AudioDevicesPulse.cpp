// Audio input and output against the private sound server of the test run.
#include "PulseFixture.h"
#include "AudioFormats.h"

#include "media/AudioInput.h"
#include "media/AudioOutput.h"

#include <QElapsedTimer>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Sample = AudioBufferManager::AudioSample;

namespace {



QAudioDevice findDevice(const QList<QAudioDevice>& devices, const QString& description)
{
    for (const QAudioDevice& d : devices) {
        if (d.description() == description)
            return d;
    }
    return {};
}

QList<qint16> samplesOf(const QByteArray& bytes)
{
    QList<qint16> out(bytes.size() / 2);
    memcpy(out.data(), bytes.constData(), size_t(out.size()) * 2);
    return out;
}

int streamCount(const QString& kind)
{
    const QString list = pulse_fixture::pactl({"list", "short", kind});
    return list.isEmpty() ? 0 : int(list.count('\n')) + 1;
}

// Writes to a pipe source's FIFO without blocking, as a microphone would
// deliver: only what fits goes in.
class PipeFeeder {
public:
    explicit PipeFeeder(const QString& path)
        : _fd(::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK))
    {
    }
    ~PipeFeeder()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool isOpen() const { return _fd >= 0; }
    void write(const QByteArray& bytes)
    {
        if (_fd >= 0)
            (void)!::write(_fd, bytes.constData(), size_t(bytes.size()));
    }

private:
    int _fd;
};

} // namespace

class TestAudioDevicesPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void pipeSourceArrivesAsRequested();
    void reopeningReplacesTheStream();
    void unpluggedInputCloses();
    void cloneOpensTheSameDevice();
    void toneComesBackFromTheVirtualDevice_data();
    void toneComesBackFromTheVirtualDevice();

private:
    // A pipe source fed with stereo Float at 44.1 kHz; returns its FIFO.
    QString plugMicrophone();
    QAudioDevice pluggedMicrophone() const;

    bool _daemon = false;
    QTemporaryDir _dir;
    int _micModule = -1;
    QString _micName;
    int _plugs = 0;
};

void TestAudioDevicesPulse::initTestCase()
{
    _daemon = pulse_fixture::available();
    if (_daemon)
        pulse_fixture::unloadLeftovers();
}

void TestAudioDevicesPulse::cleanup()
{
    if (_micModule < 0)
        return;
    pulse_fixture::unloadModule(_micModule);
    _micModule = -1;
    // Qt's sound server thread has taken the removal in before the next test
    // or the exit tears anything down.
    QElapsedTimer waited;
    waited.start();
    while (!pluggedMicrophone().isNull() && waited.elapsed() < 10000)
        QTest::qWait(20);
}

QString TestAudioDevicesPulse::plugMicrophone()
{
    // A name of its own per plug: a device left over by an interrupted run
    // must not be taken for it.
    ++_plugs;
    _micName = QStringLiteral("tst_camera_mic_%1_%2").arg(QCoreApplication::applicationPid()).arg(_plugs);
    const QString fifo = _dir.filePath(_micName);
    _micModule = pulse_fixture::loadModule(
        {"module-pipe-source", "source_name=" + _micName, "file=" + fifo, "format=float32le", "rate=44100",
         "channels=2", pulse_fixture::described("source_properties", "Tessary Camera Microphone")});
    return _micModule >= 0 ? fifo : QString();
}

QAudioDevice TestAudioDevicesPulse::pluggedMicrophone() const
{
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
        if (d.id() == _micName.toUtf8())
            return d;
    }
    return {};
}

void TestAudioDevicesPulse::pipeSourceArrivesAsRequested()
{
    REQUIRE_DAEMON();
    const QString fifo = plugMicrophone();
    QVERIFY(!fifo.isEmpty());
    QAudioDevice mic;
    QTRY_VERIFY_WITH_TIMEOUT(!(mic = pluggedMicrophone()).isNull(), 5000);
    QCOMPARE(mic.description(), "Tessary Camera Microphone");

    // Counted where the input's thread emits it: a QSignalSpy appends there
    // unlocked while this thread reads it. Outlives the input.
    std::atomic<int> chunks{0};
    AudioInput input;
    QObject::connect(&input, &AudioInput::onDataRead, [&chunks] { ++chunks; });
    QCOMPARE(input.open(mic, kMono16), QAudio::NoError);
    QVERIFY(sameAudioFormat(input.format(), kMono16));
    QCOMPARE(input.device().id(), mic.id());
    input.setVolume(1.0f);
    QCOMPARE(input.getVolume(), 1.0f);

    PipeFeeder feeder(fifo);
    QVERIFY(feeder.isOpen());
    // 10 ms of stereo Float at 44.1 kHz, both channels at 0.5.
    QByteArray block;
    const float half = 0.5f;
    for (int i = 0; i < 441 * 2; ++i)
        block.append(reinterpret_cast<const char*>(&half), 4);

    QByteArray captured;
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    while (captured.size() < 48000 * 2 * 3 / 10 && clock.elapsed() < 10000) {
        for (; fed < clock.elapsed() + 50; fed += 10)
            feeder.write(block);
        const Sample s = input.getData();
        if (s) {
            QVERIFY(sameAudioFormat(s.format, kMono16));
            QVERIFY(s.timestamp > 0);
            captured.append(s.data);
        }
        QTest::qWait(5);
    }
    QVERIFY2(captured.size() >= 48000 * 2 * 3 / 10, "the microphone's audio did not arrive");
    QVERIFY(chunks.load() >= captured.size() / 2400);

    // After the resampler has settled, every sample is the two channels of
    // 0.5 mixed to mono: PulseAudio averages them, PipeWire adds them at
    // -3 dB each.
    const int expected = pulse_fixture::isPipeWire() ? 23170 : 16383;
    QList<qint16> samples = samplesOf(captured.mid(48000 * 2 / 20));
    std::sort(samples.begin(), samples.end());
    QVERIFY2(std::abs(samples[samples.size() / 2] - expected) < 200, qPrintable(QString::number(samples[samples.size() / 2])));
}

void TestAudioDevicesPulse::reopeningReplacesTheStream()
{
    REQUIRE_DAEMON();
    QAudioDevice source;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(source = findDevice(QMediaDevices::audioInputs(), "Tessary vMicrophone")).isNull(), 5000);
    QAudioDevice sink;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(sink = findDevice(QMediaDevices::audioOutputs(), "Tessary vMicrophone")).isNull(), 5000);
    const int recordings = streamCount("source-outputs");
    const int playbacks = streamCount("sink-inputs");
    {
        AudioInput input;
        AudioOutput output;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(input.open(source, kMono16), QAudio::NoError);
            QCOMPARE(output.open(sink, kMono16), QAudio::NoError);
        }
        QTRY_COMPARE(streamCount("source-outputs"), recordings + 1);
        QTRY_COMPARE(streamCount("sink-inputs"), playbacks + 1);
        input.close();
        output.close();
        QCOMPARE(input.getVolume(), 0.0f);
        QCOMPARE(output.getVolume(), 0.0f);
        QTRY_COMPARE(streamCount("source-outputs"), recordings);
        QTRY_COMPARE(streamCount("sink-inputs"), playbacks);
        QCOMPARE(input.open(source, kMono16), QAudio::NoError);
    }
    // The destructor closes too.
    QTRY_COMPARE(streamCount("source-outputs"), recordings);
}

void TestAudioDevicesPulse::unpluggedInputCloses()
{
    REQUIRE_DAEMON();
    const QString fifo = plugMicrophone();
    QVERIFY(!fifo.isEmpty());
    QAudioDevice mic;
    QTRY_VERIFY_WITH_TIMEOUT(!(mic = pluggedMicrophone()).isNull(), 5000);
    QCOMPARE(mic.description(), "Tessary Camera Microphone");
    AudioInput input;
    QCOMPARE(input.open(mic, kMono16), QAudio::NoError);
    pulse_fixture::unloadModule(_micModule);
    _micModule = -1;
    QTRY_VERIFY_WITH_TIMEOUT(pluggedMicrophone().isNull(), 5000);
    input.close();
    QVERIFY(!input.getData());
    // Opening the device that is gone fails and leaves the input closed.
    QVERIFY(input.open(mic, kMono16) != QAudio::NoError);
    QCOMPARE(input.getVolume(), 0.0f);
}

void TestAudioDevicesPulse::cloneOpensTheSameDevice()
{
    REQUIRE_DAEMON();
    QAudioDevice sink;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(sink = findDevice(QMediaDevices::audioOutputs(), "Tessary vMicrophone")).isNull(), 5000);
    AudioOutput output;
    QCOMPARE(output.open(sink, kMono16), QAudio::NoError);
    std::unique_ptr<AudioOutput> same(output.cloneEx(nullptr));
    QVERIFY(same);
    QCOMPARE(same->device().id(), sink.id());
    QVERIFY(sameAudioFormat(same->format(), kMono16));
    const QAudioFormat stereo = fmt(QAudioFormat::Float, 2, 44100);
    std::unique_ptr<AudioDevice> other(output.clone(&stereo));
    QVERIFY(other);
    QVERIFY(sameAudioFormat(other->format(), stereo));
}

void TestAudioDevicesPulse::toneComesBackFromTheVirtualDevice_data()
{
    // Recorded in mono, as most programs do, the tone keeps its level: a
    // source with more channels than its mono master would add 3 dB and clip
    // the loud one.
    QTest::addColumn<float>("amplitude");
    QTest::newRow("half scale") << 0.5f;
    QTest::newRow("loud, above -3 dBFS") << 0.9f;
}

void TestAudioDevicesPulse::toneComesBackFromTheVirtualDevice()
{
    REQUIRE_DAEMON();
    QFETCH(float, amplitude);
    QAudioDevice sink, source;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(sink = findDevice(QMediaDevices::audioOutputs(), "Tessary vMicrophone")).isNull(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !(source = findDevice(QMediaDevices::audioInputs(), "Tessary vMicrophone")).isNull(), 5000);

    AudioOutput output;
    AudioInput input;
    QCOMPARE(output.open(sink, kMono16), QAudio::NoError);
    QCOMPARE(input.open(source, kMono16), QAudio::NoError);
    output.setVolume(1.0f);
    input.setVolume(1.0f);

    // 1 kHz at half scale, handed over as Float in 10 ms blocks like the
    // filters' output.
    const QAudioFormat floatMono = fmt(QAudioFormat::Float, 1, 48000);
    qint64 frame = 0;
    auto nextBlock = [&] {
        QByteArray bytes;
        for (int i = 0; i < 480; ++i, ++frame) {
            const float v = amplitude * float(std::sin(2.0 * M_PI * 1000.0 * double(frame) / 48000.0));
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        }
        return Sample(floatMono, AudioBufferManager::nowUs(), bytes);
    };

    QByteArray captured;
    QElapsedTimer clock;
    clock.start();
    qint64 fedMs = 0;
    const qint64 wanted = 48000 * 2 * 4 / 10; // 400 ms
    while (captured.size() < wanted && clock.elapsed() < 10000) {
        for (; fedMs < clock.elapsed() + 30; fedMs += 10) {
            Sample block = nextBlock();
            output.putData(block, false);
        }
        const Sample s = input.getData();
        if (s && captured.isEmpty()) {
            // The output holds back its start reserve: until then the device
            // gives back silence.
            const QList<qint16> v = samplesOf(s.data);
            const auto first = std::find_if(v.begin(), v.end(), [](qint16 x) { return std::abs(int(x)) > 100; });
            captured.append(s.data.mid(qsizetype(first - v.begin()) * 2));
        } else if (s) {
            captured.append(s.data);
        }
        QTest::qWait(5);
    }
    QVERIFY2(captured.size() >= wanted, "nothing came back from the virtual device");

    // The last 200 ms: a 1 kHz tone at the level it was played. Level and
    // pitch are medians over 10 ms windows, so a gap of a loaded run does not
    // count (gaps are the recorded dropout test's business).
    const QList<qint16> tail = samplesOf(captured.right(48000 * 2 / 5));
    QList<double> windowRms;
    QList<int> windowCrossings;
    double power = 0;
    int crossings = 0;
    int peak = 0;
    for (int i = 0; i < tail.size(); ++i) {
        power += double(tail[i]) * tail[i];
        peak = std::max(peak, std::abs(int(tail[i])));
        if (i % 480 > 0 && (tail[i - 1] < 0) != (tail[i] < 0))
            ++crossings;
        if ((i + 1) % 480 == 0) {
            windowRms << std::sqrt(power / 480);
            windowCrossings << crossings;
            power = 0;
            crossings = 0;
        }
    }
    std::sort(windowRms.begin(), windowRms.end());
    std::sort(windowCrossings.begin(), windowCrossings.end());
    const double rms = windowRms[windowRms.size() / 2];
    const double expectedRms = amplitude * 32767 / std::sqrt(2.0);
    QVERIFY2(std::abs(rms - expectedRms) < expectedRms * 0.05, qPrintable(QString::number(rms)));
    QVERIFY2(peak < amplitude * 32767 * 1.05, qPrintable(QString::number(peak)));
    const double hz = windowCrossings[windowCrossings.size() / 2] / 2.0 / 0.01;
    QVERIFY2(std::abs(hz - 1000) < 100, qPrintable(QString::number(hz)));
}

TESSARY_PULSE_TEST_MAIN(TestAudioDevicesPulse, QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_AudioDevicesPulse.moc"
