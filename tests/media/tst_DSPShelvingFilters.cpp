// Bass and treble shelves: cookbook coefficients, their frequency response,
// the corner cases of the designers and the bypass at strength 50.

#include "DSPTestSignals.h"

#include "media/DSPBassFilter.h"
#include "media/DSPTrebleFilter.h"

#include <QtTest>

#include <complex>
#include <memory>

using namespace dsptest;
using Sample = AudioBufferManager::AudioSample;

namespace {

// |H(e^jw)| of a designed record at frequency f.
double responseAt(const sf_biquad_state_st& s, double f, double rate)
{
    // Evaluates H(z) on the unit circle. z1 is e^-jw and z2 is its square, and the denominator
    // takes a0 as 1, since the record holds only a1 and a2. For example, f = 24000 at a rate of
    // 48000 gives w = π, so z1 = -1 and z2 = 1.
    const double w = 2.0 * 3.14159265358979323846 * f / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2)
                    / (1.0 + double(s.a1) * z1 + double(s.a2) * z2));
}

// A DSPTrebleFilter is handed back through a DSPBassFilter pointer, so both shelves go through the
// same process and biquad() calls in every test.
std::unique_ptr<DSPBassFilter> makeShelf(bool treble)
{
    if (treble)
        return std::make_unique<DSPTrebleFilter>();
    return std::make_unique<DSPBassFilter>();
}

// Runs one block through so the filter designs itself, and returns the output.
Sample runOnce(DSPBassFilter& filter, int strength, Sample in)
{
    Sample out;
    filter.process(settings(strength), in, out);
    return out;
}

} // namespace

class TestDSPShelvingFilters : public QObject {
    Q_OBJECT
private slots:
    void referenceCoefficients_data();
    void referenceCoefficients();
    void response_data();
    void response();
    void bypassAtFifty_data();
    void bypassAtFifty();
    void cornerAtOrAboveNyquist();
    void zeroSlopePassesThrough();
    void filtersTheSignal();
};

void TestDSPShelvingFilters::referenceCoefficients_data()
{
    QTest::addColumn<bool>("treble");
    QTest::addColumn<int>("strength");
    QTest::addColumn<std::vector<float>>("coefficients"); // b0 b1 b2 a1 a2

    // Strength 100 is the +10 dB bass shelf and strength 0 is the -10 dB treble shelf. Each
    // designed value must match its row to within 2e-6.
    QTest::newRow("bass +10 dB") << false << 100
                                 << std::vector<float>{1.02735686f, -1.92808807f, 0.908094287f, -1.93060529f,
                                                       0.932933748f};
    QTest::newRow("treble -10 dB") << true << 0
                                   << std::vector<float>{0.35192281f, -0.533304751f, 0.215302274f, -1.72313023f,
                                                         0.757050574f};
}

void TestDSPShelvingFilters::referenceCoefficients()
{
    QFETCH(bool, treble);
    QFETCH(int, strength);
    QFETCH(std::vector<float>, coefficients);

    auto filter = makeShelf(treble);
    // An empty block is enough here: only the coefficients designed on the way through are read
    // back, via biquad().
    runOnce(*filter, strength, floatBlock({}));
    const sf_biquad_state_st& s = filter->biquad();
    const float actual[] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    for (int i = 0; i < 5; i++)
        QVERIFY2(qAbs(actual[i] - coefficients[size_t(i)]) < 2e-6f,
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(double(actual[i]), 0, 'g', 9)));
}

void TestDSPShelvingFilters::response_data()
{
    QTest::addColumn<bool>("treble");
    QTest::addColumn<int>("strength");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("gainDb");

    // The rows fit a shelf gain of (strength - 50) / 5 dB: 100 gives +10, 51 gives +0.2 and 0
    // gives -10. At its corner frequency each shelf sits at half its gain in dB, 5 of 10.
    QTest::newRow("bass +10 at DC") << false << 100 << 0.0 << 10.0;
    QTest::newRow("bass +10 at Nyquist") << false << 100 << 24000.0 << 0.0;
    QTest::newRow("bass +10 at corner") << false << 100 << 500.0 << 5.0;
    QTest::newRow("bass -10 at DC") << false << 0 << 0.0 << -10.0;
    QTest::newRow("bass +0.2 at DC (strength 51)") << false << 51 << 0.0 << 0.2;
    QTest::newRow("treble +10 at Nyquist") << true << 100 << 24000.0 << 10.0;
    QTest::newRow("treble +10 at DC") << true << 100 << 0.0 << 0.0;
    QTest::newRow("treble +10 at corner") << true << 100 << 2000.0 << 5.0;
    QTest::newRow("treble -10 at Nyquist") << true << 0 << 24000.0 << -10.0;
}

void TestDSPShelvingFilters::response()
{
    QFETCH(bool, treble);
    QFETCH(int, strength);
    QFETCH(double, frequency);
    QFETCH(double, gainDb);

    auto filter = makeShelf(treble);
    runOnce(*filter, strength, floatBlock({}));
    // A magnitude of 1 gives 0 dB and one of about 3.162 (the square root of 10) gives 10 dB, the
    // values the rows expect.
    const double db = 20.0 * std::log10(responseAt(filter->biquad(), frequency, 48000.0));
    QVERIFY2(qAbs(db - gainDb) < 0.02, qPrintable(QString::number(db)));
}

void TestDSPShelvingFilters::bypassAtFifty_data()
{
    QTest::addColumn<bool>("treble");
    QTest::newRow("bass") << false;
    QTest::newRow("treble") << true;
}

void TestDSPShelvingFilters::bypassAtFifty()
{
    QFETCH(bool, treble);
    auto filter = makeShelf(treble);
    // Float samples that would not survive a round trip through any filter.
    std::vector<float> in = speechLike(4800);
    in[7] = 1e-30f;
    const Sample block = floatBlock(in);
    const Sample out = runOnce(*filter, 50, block);
    // The comparison is byte for byte, with no tolerance: at strength 50 the block must come back
    // untouched, so even the tiny value at index 7 survives unchanged.
    QCOMPARE(out.data, block.data);
    QCOMPARE(out.timestamp, block.timestamp);
    QVERIFY(sameAudioFormat(out.format, block.format));
    // Strength 51 is no bypass.
    auto filter51 = makeShelf(treble);
    QVERIFY(runOnce(*filter51, 51, block).data != block.data);
}

void TestDSPShelvingFilters::cornerAtOrAboveNyquist()
{
    // At 1000 Hz the bass corner (500 Hz) is the Nyquist frequency: plain
    // gain A² everywhere; the treble corner lies beyond it: pass-through.
    const std::vector<float> in = {0.1f, -0.2f, 0.3f, 0.05f};
    DSPBassFilter bass;
    const std::vector<float> bassOut = floats(runOnce(bass, 100, floatBlock(in, 1000)).data);
    // 10^(10/20), about 3.162, is the linear gain of +10 dB. It is the A² of a shelf whose A is
    // 10^(gain/40).
    const float a2 = std::pow(10.0f, 10.0f / 20.0f);
    for (size_t i = 0; i < in.size(); i++)
        QVERIFY(qAbs(bassOut[i] - in[i] * a2) < 1e-5f);

    DSPTrebleFilter treble;
    QCOMPARE(floats(runOnce(treble, 100, floatBlock(in, 1000)).data), in);

    // With the corner at 0 Hz, the high shelf covers the whole band, so its b0 carries the full
    // gain. The low shelf covers nothing, so its b0 stays 1.
    sf_biquad_state_st s{};
    sf_highshelf(&s, 48000, 0.0f, 1.0f, 10.0f);
    QVERIFY(qAbs(s.b0 - a2) < 1e-5f);
    sf_lowshelf(&s, 48000, 0.0f, 1.0f, 10.0f);
    QCOMPARE(s.b0, 1.0f);
}

void TestDSPShelvingFilters::zeroSlopePassesThrough()
{
    sf_biquad_state_st s{};
    // The history is preset to 3 so that the check also shows the designer clears it.
    s.x1 = s.x2 = s.y1 = s.y2 = 3.0f;
    sf_lowshelf(&s, 48000, 500.0f, 0.0f, 10.0f);
    const float expected[] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Compares the record's first nine floats, the five coefficients followed by the four history
    // values, with an identity filter and empty history.
    QCOMPARE(std::memcmp(&s, expected, sizeof(expected)), 0);
}

void TestDSPShelvingFilters::filtersTheSignal()
{
    // Int16 in, Int16 out: a low tone gains about 10 dB through the bass shelf.
    std::vector<float> tone(48000);
    // A 50 Hz tone lies far below the 500 Hz bass corner, so it should get close to the full +10
    // dB. Its amplitude of 0.05 times about 3.16 is about 0.16, well short of full scale.
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = 0.05f * float(std::sin(2.0 * 3.14159265358979323846 * 50.0 * double(i) / 48000.0));
    DSPBassFilter bass;
    const Sample out = runOnce(bass, 100, int16Block(toInt16(tone)));
    QVERIFY(sameAudioFormat(out.format, format()));
    std::vector<float> result;
    for (qint16 v : int16s(out.data))
        result.push_back(float(v) / 32768.0f);
    const double ratioDb = 20.0 * std::log10(rms(result, 24000) / rms(tone, 24000));
    QVERIFY2(qAbs(ratioDb - 10.0) < 0.2, qPrintable(QString::number(ratioDb)));
}

QTEST_GUILESS_MAIN(TestDSPShelvingFilters)
#include "tst_DSPShelvingFilters.moc"
