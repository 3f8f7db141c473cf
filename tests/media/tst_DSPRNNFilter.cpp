// Noise suppression: bypass, the dry/denoised mixing and its alignment with a
// fake denoiser, then the real rnnoise module.

#include "DSPTestSignals.h"

#include "media/DSPRNNFilter.h"
#include "media/rnnoise/RnnoiseWasm.h"

#include <QtTest>

#include <atomic>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

using namespace dsptest;
using Sample = AudioBufferManager::AudioSample;

namespace {

constexpr int kFrame = DSPRNNFilter::kFrameSamples;

// The fake writes this value over every sample; NaN means "fail the frame".
float g_fakeValue = 0.0f;
std::atomic<int> g_fakeCalls{0};
std::atomic<int> g_fakeLive{0};

DSPRNNFilter::Denoiser fake(bool createFails = false)
{
    static const auto create = []() -> void* {
        g_fakeLive++;
        return &g_fakeValue;
    };
    static const auto createNull = []() -> void* { return nullptr; };
    return {
        createFails ? +createNull : +create,
        [](void*, float* frame) {
            g_fakeCalls++;
            if (std::isnan(g_fakeValue))
                return false;
            for (int i = 0; i < kFrame; i++)
                frame[i] = g_fakeValue;
            return true;
        },
        [](void*) { g_fakeLive--; },
    };
}

std::vector<qint16> run(DSPRNNFilter& filter, int strength, const std::vector<qint16>& in)
{
    Sample block = int16Block(in);
    Sample out;
    filter.process(settings(strength), block, out);
    return int16s(out.data);
}

std::vector<qint16> ramp(int n, int start = 1)
{
    std::vector<qint16> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = qint16(start + i);
    return v;
}

// Like rnnoise, hands back each frame one frame late, here unchanged.
DSPRNNFilter::Denoiser laggingFake()
{
    return {
        []() -> void* { return new std::vector<float>(kFrame, 0.0f); },
        [](void* state, float* frame) {
            auto* previous = static_cast<std::vector<float>*>(state);
            std::swap_ranges(frame, frame + kFrame, previous->begin());
            return true;
        },
        [](void* state) { delete static_cast<std::vector<float>*>(state); },
    };
}

// 437.5 Hz at 48 kHz, amplitude 8000: a step of about 458 between samples.
std::vector<qint16> sine(size_t from, size_t n)
{
    std::vector<qint16> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = qint16(std::lround(8000.0 * std::sin(2.0 * M_PI * 437.5 * double(from + i) / 48000.0)));
    return v;
}

int largestStep(const std::vector<qint16>& v)
{
    int step = 0;
    for (size_t i = 1; i < v.size(); i++)
        step = std::max(step, std::abs(int(v[i]) - int(v[i - 1])));
    return step;
}

long virtualMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

} // namespace

class TestDSPRNNFilter : public QObject {
    Q_OBJECT
private slots:
    void init();
    void bypass_data();
    void bypass();
    void mixing_data();
    void mixing();
    void nanFromDenoiserCountsAsSilence();
    void dryPathIsDelayedOneFrame();
    void failingDenoiserKeepsTheTiming();
    void missingDenoiserKeepsTheTiming();
    void destroysItsDenoiser();
    void bypassSwitchIsSmooth_data();
    void bypassSwitchIsSmooth();
    void leavingBypassReplaysNothing_data();
    void leavingBypassReplaysNothing();
    void otherFormatsConverted();
    void rnnoiseReducesWhiteNoise();
    void rnnoiseCreateDestroyRepeatedly();
    void rnnoiseFromSeveralThreads();
    void rnnoiseOutOfBoundsTraps();
    void rnnoiseTrapLeavesFaultsUnblocked();
    void rnnoiseOutputPinned();
};

void TestDSPRNNFilter::init()
{
    g_fakeValue = 0.0f;
    g_fakeCalls = 0;
}

void TestDSPRNNFilter::bypass_data()
{
    QTest::addColumn<int>("strength");
    QTest::addColumn<bool>("bypassed");
    QTest::newRow("0") << 0 << true;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
}

void TestDSPRNNFilter::bypass()
{
    QFETCH(int, strength);
    QFETCH(bool, bypassed);
    DSPRNNFilter filter(fake());
    // Not a whole frame: a bypass must neither delay nor hold anything back.
    const std::vector<qint16> in = ramp(1000);
    const std::vector<qint16> out = run(filter, strength, in);
    if (bypassed) {
        QCOMPARE(out, in);
        QCOMPARE(g_fakeCalls.load(), 0);
    } else {
        QCOMPARE(out.size(), size_t(2 * kFrame));
        QCOMPARE(g_fakeCalls.load(), 2);
    }
}

void TestDSPRNNFilter::mixing_data()
{
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("dry");
    QTest::addColumn<float>("denoised");
    QTest::addColumn<int>("expected");

    QTest::newRow("100: denoised only") << 100 << 1234 << 567.9f << 567;
    QTest::newRow("100: negative truncates toward zero") << 100 << 0 << -567.9f << -567;
    QTest::newRow("100: clamped below") << 100 << 0 << -40000.0f << -32767;
    QTest::newRow("100: clamped above") << 100 << 0 << 40000.0f << 32767;
    QTest::newRow("50: half of 1001 truncated") << 50 << 1001 << 0.0f << 500;
    QTest::newRow("50: both halves truncated apart") << 50 << 3 << 3.0f << 2;
    QTest::newRow("70") << 70 << 1000 << 2000.0f << 1700;
    QTest::newRow("2: nearly dry") << 2 << -20000 << 0.0f << -19600;
    QTest::newRow("50: sum clamped") << 50 << 32767 << 40000.0f << 32767;
}

void TestDSPRNNFilter::mixing()
{
    QFETCH(int, strength);
    QFETCH(int, dry);
    QFETCH(float, denoised);
    QFETCH(int, expected);

    DSPRNNFilter filter(fake());
    // Frame 1 carries the dry value; frame 2's output mixes it (one frame
    // late) with the fake's denoised value.
    g_fakeValue = 0.0f;
    run(filter, strength, std::vector<qint16>(kFrame, qint16(dry)));
    g_fakeValue = denoised;
    const std::vector<qint16> out = run(filter, strength, std::vector<qint16>(kFrame, 0));
    QCOMPARE(out.size(), size_t(kFrame));
    for (qint16 v : out)
        QCOMPARE(int(v), expected);
}

void TestDSPRNNFilter::nanFromDenoiserCountsAsSilence()
{
    DSPRNNFilter::Denoiser nanDenoiser = fake();
    nanDenoiser.process = [](void*, float* frame) {
        for (int i = 0; i < kFrame; i++)
            frame[i] = std::numeric_limits<float>::quiet_NaN();
        return true;
    };
    DSPRNNFilter filter(nanDenoiser);
    run(filter, 60, std::vector<qint16>(kFrame, 1000));
    const std::vector<qint16> out = run(filter, 60, std::vector<qint16>(kFrame, 0));
    for (qint16 v : out)
        QCOMPARE(int(v), int(1000.0f * (1.0f - 0.6f)));
}

void TestDSPRNNFilter::dryPathIsDelayedOneFrame()
{
    // A silent denoiser at strength 50 leaves half the dry signal: it must
    // come out exactly one frame (480 samples) late, whatever the block size.
    DSPRNNFilter filter(fake());
    const std::vector<qint16> in = ramp(3 * kFrame, 100);
    std::vector<qint16> out;
    size_t pos = 0;
    for (int n : {100, 700, 640}) {
        const std::vector<qint16> part(in.begin() + qsizetype(pos), in.begin() + qsizetype(pos + size_t(n)));
        pos += size_t(n);
        const std::vector<qint16> o = run(filter, 50, part);
        out.insert(out.end(), o.begin(), o.end());
    }
    QCOMPARE(out.size(), size_t(3 * kFrame));
    for (int i = 0; i < kFrame; i++)
        QCOMPARE(out[size_t(i)], qint16(0));
    for (size_t i = kFrame; i < out.size(); i++)
        QCOMPARE(out[i], qint16(int(float(in[i - kFrame]) * 0.5f)));
}

void TestDSPRNNFilter::failingDenoiserKeepsTheTiming()
{
    g_fakeValue = std::numeric_limits<float>::quiet_NaN(); // the fake reports failure
    DSPRNNFilter filter(fake());
    const std::vector<qint16> in = ramp(2 * kFrame, -300);
    const std::vector<qint16> out = run(filter, 100, in);
    for (int i = 0; i < kFrame; i++) {
        QCOMPARE(out[size_t(i)], qint16(0));
        QCOMPARE(out[size_t(kFrame + i)], in[size_t(i)]);
    }
}

void TestDSPRNNFilter::missingDenoiserKeepsTheTiming()
{
    DSPRNNFilter filter(fake(true));
    QVERIFY(!filter.hasDenoiser());
    const std::vector<qint16> in = ramp(2 * kFrame, 7);
    const std::vector<qint16> out = run(filter, 80, in);
    QCOMPARE(g_fakeCalls.load(), 0);
    for (int i = 0; i < kFrame; i++)
        QVERIFY(qAbs(out[size_t(kFrame + i)] - in[size_t(i)]) <= 1);
}

void TestDSPRNNFilter::destroysItsDenoiser()
{
    const int live = g_fakeLive;
    {
        DSPRNNFilter filter(fake());
        QCOMPARE(g_fakeLive.load(), live + 1);
    }
    QCOMPARE(g_fakeLive.load(), live);
}

void TestDSPRNNFilter::bypassSwitchIsSmooth_data()
{
    QTest::addColumn<bool>("realDenoiser");
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("blockSamples");
    QTest::newRow("fake 50") << false << 50 << 1000;
    QTest::newRow("fake 100") << false << 100 << 1000;
    QTest::newRow("fake 2") << false << 2 << 1000;
    QTest::newRow("fake 100, 25 ms blocks") << false << 100 << 1200;
    QTest::newRow("fake 70, small blocks") << false << 70 << 130;
    QTest::newRow("rnnoise 100") << true << 100 << 1000;
    QTest::newRow("rnnoise 50") << true << 50 << 1200;
}

// A steady tone through the filter while the strength goes into bypass and
// out again, and to another strength: no step may be much larger than the
// tone's own.
void TestDSPRNNFilter::bypassSwitchIsSmooth()
{
    QFETCH(bool, realDenoiser);
    QFETCH(int, strength);
    QFETCH(int, blockSamples);
    DSPRNNFilter filter(realDenoiser ? DSPRNNFilter::rnnoise() : laggingFake());
    QVERIFY(filter.hasDenoiser());
    std::vector<qint16> out;
    size_t pos = 0;
    qint64 stamp = 1;
    for (int phaseStrength : {strength, 0, strength, 1, strength, 90, 0, strength}) {
        ++stamp;
        for (int b = 0; b < 12000 / blockSamples; b++) {
            Sample block = int16Block(sine(pos, size_t(blockSamples)));
            pos += size_t(blockSamples);
            Sample o;
            filter.process(settings(phaseStrength, stamp), block, o);
            const std::vector<qint16> part = int16s(o.data);
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    const int natural = largestStep(sine(0, 48000));
    QVERIFY(natural > 450 && natural < 470);
    // The processed path starts from silence, and the tone from 0.
    const int step = largestStep(out);
    QVERIFY2(step <= natural * 3 / 2, qPrintable(QStringLiteral("step %1, natural %2").arg(step).arg(natural)));
    // Each entry into bypass skips what the processed path still held (less
    // than a frame pending); nothing else is lost or held back.
    QVERIFY2(out.size() + size_t(4 * kFrame) > pos, qPrintable(QStringLiteral("%1 of %2").arg(out.size()).arg(pos)));
}

void TestDSPRNNFilter::leavingBypassReplaysNothing_data()
{
    QTest::addColumn<bool>("realDenoiser");
    QTest::addColumn<int>("strength");
    QTest::newRow("fake 50") << false << 50;
    QTest::newRow("fake 100") << false << 100;
    QTest::newRow("rnnoise 50") << true << 50;
    QTest::newRow("rnnoise 100") << true << 100;
}

// A tone before the bypass, silence during and after it: what comes out
// after the bypass must be silence, not the tone held back from before.
void TestDSPRNNFilter::leavingBypassReplaysNothing()
{
    QFETCH(bool, realDenoiser);
    QFETCH(int, strength);
    DSPRNNFilter filter(realDenoiser ? DSPRNNFilter::rnnoise() : laggingFake());
    for (int b = 0; b < 10; b++) {
        Sample block = int16Block(sine(size_t(b) * 1000, 1000));
        Sample o;
        filter.process(settings(strength, 1), block, o);
    }
    const std::vector<qint16> silence(1000, 0);
    for (int b = 0; b < 10; b++) {
        Sample block = int16Block(silence);
        Sample o;
        filter.process(settings(0, 2), block, o);
        QCOMPARE(int16s(o.data).size(), silence.size());
    }
    std::vector<qint16> after;
    for (int b = 0; b < 10; b++) {
        Sample block = int16Block(silence);
        Sample o;
        filter.process(settings(strength, 3), block, o);
        const std::vector<qint16> part = int16s(o.data);
        after.insert(after.end(), part.begin(), part.end());
    }
    QVERIFY(after.size() >= 9000);
    int loudest = 0;
    for (qint16 v : after)
        loudest = std::max(loudest, std::abs(int(v)));
    QVERIFY2(loudest <= 2, qPrintable(QString::number(loudest)));
}

void TestDSPRNNFilter::otherFormatsConverted()
{
    // 44.1 kHz stereo float in: denoised at 48 kHz mono, handed back as it came.
    DSPRNNFilter filter(fake());
    g_fakeValue = 16384.0f;
    Sample in;
    in.format = format(44100, 2, QAudioFormat::Float);
    in.timestamp = 77;
    in.data = QByteArray(4410 * 2 * int(sizeof(float)), 0);
    Sample out;
    filter.process(settings(100), in, out);
    QVERIFY(sameAudioFormat(out.format, in.format));
    QCOMPARE(out.timestamp, 77);
    const std::vector<float> samples = floats(out.data);
    QVERIFY(!samples.empty());
    QCOMPARE(samples.size() % 2, size_t(0));
    for (float v : samples)
        QVERIFY(qAbs(v - 0.5f) < 1e-3f);
}

void TestDSPRNNFilter::rnnoiseReducesWhiteNoise()
{
    DSPRNNFilter filter;
    QVERIFY(filter.hasDenoiser());
    std::mt19937 gen(3);
    // Room hiss at about -60 dBFS; rnnoise lets much louder broadband noise
    // largely through, being trained on speech over everyday noise.
    std::normal_distribution<float> noise(0.0f, 30.0f);
    std::vector<qint16> in(48000 * 2);
    for (qint16& v : in)
        v = qint16(std::clamp(noise(gen), -32767.0f, 32767.0f));
    const std::vector<qint16> out = run(filter, 100, in);
    QCOMPARE(out.size(), in.size());
    auto level = [](const std::vector<qint16>& v) {
        double sum = 0.0;
        for (size_t i = v.size() / 2; i < v.size(); i++)
            sum += double(v[i]) * v[i];
        return std::sqrt(sum / double(v.size() / 2));
    };
    const double dropDb = 20.0 * std::log10(level(in) / std::max(level(out), 1.0));
    QVERIFY2(dropDb > 6.0, qPrintable(QString::number(dropDb)));
}

void TestDSPRNNFilter::rnnoiseCreateDestroyRepeatedly()
{
    // Each module instance holds 16 MiB: a leak would add 1.6 GiB here, far
    // above what AddressSanitizer's quarantine of freed memory keeps.
    std::vector<float> frame(kFrame, 100.0f);
    auto cycle = [&] {
        tessary_rnnoise* d = tessary_rnnoise_create();
        QVERIFY(d);
        QCOMPARE(tessary_rnnoise_process(d, frame.data()), 0);
        tessary_rnnoise_destroy(d);
    };
    cycle();
    const long before = virtualMemoryKiB();
    for (int i = 0; i < 100; i++)
        cycle();
    const long after = virtualMemoryKiB();
    QVERIFY2(after - before < 512 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));
    // Null is harmless.
    tessary_rnnoise_destroy(nullptr);
    QVERIFY(tessary_rnnoise_process(nullptr, frame.data()) != 0);
}

void TestDSPRNNFilter::rnnoiseFromSeveralThreads()
{
    // Instances are independent: the same input gives the same output on
    // every thread, run one after another or all at once.
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 2000.0f);
    std::vector<float> input(size_t(kFrame) * 50);
    for (float& v : input)
        v = noise(gen);
    auto denoiseAll = [&input] {
        std::vector<float> out = input;
        tessary_rnnoise* d = tessary_rnnoise_create();
        if (!d)
            return std::vector<float>{};
        for (size_t f = 0; f < out.size() / kFrame; f++)
            tessary_rnnoise_process(d, out.data() + f * kFrame);
        tessary_rnnoise_destroy(d);
        return out;
    };
    const std::vector<float> reference = denoiseAll();
    QVERIFY(!reference.empty());
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &denoiseAll] { r = denoiseAll(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        QVERIFY(r == reference);
}

void TestDSPRNNFilter::rnnoiseOutOfBoundsTraps()
{
    // An access past the module's memory is the module's trap on whatever
    // thread it happens: that instance is done, the process and the others
    // go on.
    std::vector<float> frame(kFrame, 100.0f);
    tessary_rnnoise* other = tessary_rnnoise_create();
    QVERIFY(other);
    for (int round = 0; round < 2; round++) {
        tessary_rnnoise* d = tessary_rnnoise_create();
        QVERIFY(d);
        QCOMPARE(tessary_rnnoise_process(d, frame.data()), 0);
        int trap = 0;
        std::thread([&] { trap = tessary_rnnoise_process_at(d, 0xfffff000u); }).join();
        QVERIFY(trap != 0);
        QVERIFY(tessary_rnnoise_process(d, frame.data()) != 0);
        tessary_rnnoise_destroy(d);
        QCOMPARE(tessary_rnnoise_process(other, frame.data()), 0);
    }
    tessary_rnnoise_destroy(other);
}

void TestDSPRNNFilter::rnnoiseTrapLeavesFaultsUnblocked()
{
    // A trap is a jump out of the fault handler, which runs with SIGSEGV
    // blocked: the thread must come back with it unblocked, or its next fault,
    // the module's or any other, ends the process instead of reaching a
    // handler. Twice on one thread, the mask looked at after each.
    std::vector<int> traps;
    std::vector<bool> blocked;
    std::thread([&] {
        for (int round = 0; round < 2; round++) {
            tessary_rnnoise* d = tessary_rnnoise_create();
            if (!d)
                return;
            traps.push_back(tessary_rnnoise_process_at(d, 0xfffff000u));
            tessary_rnnoise_destroy(d);
            sigset_t mask;
            sigemptyset(&mask);
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            blocked.push_back(sigismember(&mask, SIGSEGV) == 1);
        }
    }).join();
    QCOMPARE(traps.size(), size_t(2));
    QVERIFY(traps[0] != 0 && traps[1] != 0);
    QCOMPARE(blocked, std::vector<bool>({false, false}));
}

void TestDSPRNNFilter::rnnoiseOutputPinned()
{
    // The same output to the bit however the module's memory is checked
    // (guard pages here, explicit checks in the sanitizer builds).
    std::vector<float> input(size_t(kFrame) * 100);
    quint32 seed = 12345;
    for (size_t i = 0; i < input.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int(seed >> 16) - 32768) / 32768.0f;
        input[i] = 6000.0f * float(std::sin(double(i) * 0.031)) * float(i / 4800 % 2) + 800.0f * noise;
    }
    tessary_rnnoise* d = tessary_rnnoise_create();
    QVERIFY(d);
    for (size_t f = 0; f < input.size() / kFrame; f++)
        QCOMPARE(tessary_rnnoise_process(d, input.data() + f * kFrame), 0);
    tessary_rnnoise_destroy(d);
    quint64 hash = 14695981039346656037ull; // FNV-1a over the output's bytes
    for (unsigned char byte : QByteArray(reinterpret_cast<const char*>(input.data()), qsizetype(input.size() * 4))) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    QCOMPARE(QString::number(hash, 16), QStringLiteral("49284e2a492614e5"));
}

QTEST_GUILESS_MAIN(TestDSPRNNFilter)
#include "tst_DSPRNNFilter.moc"
