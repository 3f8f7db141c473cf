#include "platform/linux/AudioDeviceControl.h"

#include <QTest>

#include <pulse/volume.h>

#include <limits>

using platform::lnx::AudioDeviceControl;

class TestLinuxAudioDeviceControl : public QObject {
    Q_OBJECT
private slots:
    void pulseVolume_data();
    void pulseVolume();
    void everyPercentReadsBack();
};

void TestLinuxAudioDeviceControl::pulseVolume_data()
{
    QTest::addColumn<float>("scalar");
    QTest::addColumn<unsigned int>("expected");
    QTest::newRow("silence") << 0.0f << unsigned(PA_VOLUME_MUTED);
    QTest::newRow("full") << 1.0f << unsigned(PA_VOLUME_NORM);
    QTest::newRow("half is exact") << 0.5f << unsigned(PA_VOLUME_NORM / 2);
    QTest::newRow("15 % rounds up") << 0.15f << 9831u;
    QTest::newRow("above full stays full") << 2.0f << unsigned(PA_VOLUME_NORM);
    QTest::newRow("negative is silence") << -0.5f << unsigned(PA_VOLUME_MUTED);
    QTest::newRow("NaN is silence") << std::numeric_limits<float>::quiet_NaN() << unsigned(PA_VOLUME_MUTED);
}

void TestLinuxAudioDeviceControl::pulseVolume()
{
    QFETCH(float, scalar);
    QFETCH(unsigned int, expected);
    QCOMPARE(AudioDeviceControl::toPulseVolume(scalar), expected);
}

void TestLinuxAudioDeviceControl::everyPercentReadsBack()
{
    // Read back as the backend does, then as a percentage truncated.
    for (int percent = 0; percent <= 100; ++percent) {
        const unsigned int v = AudioDeviceControl::toPulseVolume(float(percent) / 100);
        const float read = float(double(v) / PA_VOLUME_NORM);
        QCOMPARE(int(read * 100), percent);
    }
}

QTEST_GUILESS_MAIN(TestLinuxAudioDeviceControl)
#include "tst_LinuxAudioDeviceControl.moc"
