/*
 * Checks the conversion between an amplitude factor and PulseAudio's software volume.
 * toPulseVolume caps values above 1 at full volume and turns negative and NaN input into mute. Its
 * results match 20·log10 of the amplitude in dB. fromPulseVolume reads a PulseAudio volume back as
 * an amplitude, and every whole percent survives the round trip.
 */
#include "platform/linux/AudioDeviceControl.h"

#include <QTest>

#include <pulse/volume.h>

#include <cmath>
#include <limits>

using platform::lnx::AudioDeviceControl;

class TestLinuxAudioDeviceControl : public QObject {
    Q_OBJECT
private slots:
    void pulseVolume_data();
    void pulseVolume();
    void readAsAmplitude_data();
    void readAsAmplitude();
    void everyPercentReadsBack();
};

// The scalar is an amplitude factor; PulseAudio's volumes are cubic.
void TestLinuxAudioDeviceControl::pulseVolume_data()
{
    QTest::addColumn<float>("scalar");
    QTest::addColumn<double>("expectedDb");
    const double floor = -std::numeric_limits<double>::infinity();
    QTest::newRow("silence") << 0.0f << floor;
    QTest::newRow("full") << 1.0f << 0.0;
    // 20·log10(0.5) = -6.02 dB.
    QTest::newRow("half: -6 dB") << 0.5f << -6.02;
    // 20·log10(0.15) = -16.48 dB, the level each output start sets.
    QTest::newRow("15 %: -16.5 dB") << 0.15f << -16.48;
    // 20·log10(0.01) = -40 dB.
    QTest::newRow("1 %: -40 dB") << 0.01f << -40.0;
    QTest::newRow("above full stays full") << 2.0f << 0.0;
    QTest::newRow("negative is silence") << -0.5f << floor;
    QTest::newRow("NaN is silence") << std::numeric_limits<float>::quiet_NaN() << floor;
}

void TestLinuxAudioDeviceControl::pulseVolume()
{
    QFETCH(float, scalar);
    QFETCH(double, expectedDb);
    const unsigned int v = AudioDeviceControl::toPulseVolume(scalar);
    // Whatever the input, the result never passes PA_VOLUME_NORM, so 2.0 gives 0 dB and no boost.
    QVERIFY(v <= PA_VOLUME_NORM);
    // Silence is checked as the exact muted value, not as a dB figure.
    if (std::isinf(expectedDb)) {
        QCOMPARE(v, unsigned(PA_VOLUME_MUTED));
        return;
    }
    const double db = pa_sw_volume_to_dB(v);
    QVERIFY2(std::abs(db - expectedDb) < 0.01, qPrintable(QString::number(db)));
}

void TestLinuxAudioDeviceControl::readAsAmplitude_data()
{
    QTest::addColumn<unsigned int>("pulseVolume");
    QTest::addColumn<int>("percent");
    QTest::newRow("muted") << unsigned(PA_VOLUME_MUTED) << 0;
    QTest::newRow("norm") << unsigned(PA_VOLUME_NORM) << 100;
    // What a mixer shows as 54 % is an amplitude of 0.157.
    QTest::newRow("0.157 reads 15") << unsigned(pa_sw_volume_from_linear(0.157)) << 15;
    // Read as a cube, 15 % of PA_VOLUME_NORM is 0.15³ ≈ 0.0034 as an amplitude, which truncates to
    // 0 %.
    QTest::newRow("mixer's 15 % is 0.34 %") << unsigned(PA_VOLUME_NORM * 15 / 100) << 0;
    // 0.5³ = 0.125, which reads as 12 after truncation.
    QTest::newRow("mixer's 50 % is 12.5 %") << unsigned(PA_VOLUME_NORM / 2) << 12;
}

void TestLinuxAudioDeviceControl::readAsAmplitude()
{
    QFETCH(unsigned int, pulseVolume);
    QFETCH(int, percent);
    // int() truncates, so 0.157 × 100 = 15.7 reads as 15.
    QCOMPARE(int(AudioDeviceControl::fromPulseVolume(pulseVolume) * 100), percent);
}

void TestLinuxAudioDeviceControl::everyPercentReadsBack()
{
    // Read back as the backend does, then as a percentage truncated.
    for (int percent = 0; percent <= 100; ++percent) {
        const unsigned int v = AudioDeviceControl::toPulseVolume(float(percent) / 100);
        // Truncation fails on any read-back even slightly below the percent, so the conversion
        // must land at or above it each time.
        QCOMPARE(int(AudioDeviceControl::fromPulseVolume(v) * 100), percent);
    }
}

QTEST_GUILESS_MAIN(TestLinuxAudioDeviceControl)
#include "tst_LinuxAudioDeviceControl.moc"
