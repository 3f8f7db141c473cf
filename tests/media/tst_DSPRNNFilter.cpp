// Noise suppression: bypass, the dry/denoised mixing and its alignment with a
// fake denoiser, then the real rnnoise module.

#include "DSPTestSignals.h"

#include "media/DSPRNNFilter.h"
#include "media/rnnoise/RnnoiseWasm.h"

#include <QtTest>

#include <atomic>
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
    void otherFormatsConverted();
    void rnnoiseReducesWhiteNoise();
    void rnnoiseCreateDestroyRepeatedly();
    void rnnoiseFromSeveralThreads();
    void rnnoiseOutOfBoundsTraps();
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
