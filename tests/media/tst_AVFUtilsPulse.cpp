// Device volume and mute, and how playback plays best, against the private
// sound server of the test run.
#include "PulseFixture.h"

#include "media/AVFUtils.h"

#include "platform/linux/AudioDeviceControl.h"
#include "platform/sim/World.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

class TestAVFUtilsPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unreachableServerFailsAtOnce();
    void lookup_data();
    void lookup();
    void volumeReadsBackAsSet_data();
    void volumeReadsBackAsSet();
    void everyPercentRoundTrips();
    void mute_data();
    void mute();
    void goneDeviceFails();
    void callsFromManyThreads();
    void playbackPulledOnPipeWireOnly();

private:
    // True only when pulse_fixture::available() reached the test daemon; initTestCase then loads
    // the modules below, and otherwise returns before touching the server.
    bool _daemon = false;
    // Holds the pipe source's file and lives as long as the test object, beyond the unloading in
    // cleanupTestCase.
    QTemporaryDir _fifos;
    std::shared_ptr<platform::sim::World> _world;
    // Indexes of the modules initTestCase loaded, unloaded again in cleanupTestCase.
    QList<int> _modules;
};

void TestAVFUtilsPulse::initTestCase()
{
    _world = platform::sim::World::install();
    // The installed services are copied with only the audio control replaced, so AVFUtils talks to
    // the real Linux control while every other service stays simulated.
    auto services = std::make_shared<platform::Services>(*_world->services());
    // The application gives each call 2 s; these tests check answers, not
    // speed, and must hold under ThreadSanitizer on a loaded machine.
    services->audioDeviceControl = std::make_shared<platform::lnx::AudioDeviceControl>(60000);
    platform::install(services);

    // Must come before any audio client opens, because available() is what sets PULSE_SERVER.
    _daemon = pulse_fixture::available();
    if (!_daemon)
        return;
    pulse_fixture::unloadLeftovers();
    using pulse_fixture::described;
    // Descriptions mirror the simulated tests' devices, beta's with leading blanks, so the same
    // matching rules are checked against real sinks and a source.
    const QList<QStringList> modules{
        {"module-null-sink", "sink_name=tst_alpha", described("sink_properties", "Tessary Camera Alpha and more")},
        {"module-null-sink", "sink_name=tst_beta", described("sink_properties", "   tessary camera beta")},
        {"module-null-sink", "sink_name=tst_other", described("sink_properties", "Other Tessary Camera")},
        // A pipe source: PipeWire's PulseAudio server has no null source.
        {"module-pipe-source", "source_name=tst_mic", "file=" + _fifos.filePath("tst_mic"),
         described("source_properties", "Tessary Camera Microphone")},
    };
    for (const QStringList& args : modules) {
        const int index = pulse_fixture::loadModule(args);
        // A failed load fails the setup with its arguments in the message; each index that loaded
        // is kept for cleanup.
        QVERIFY2(index >= 0, qPrintable(args.join(' ')));
        _modules << index;
    }
}

void TestAVFUtilsPulse::cleanupTestCase()
{
    for (int index : std::as_const(_modules))
        pulse_fixture::unloadModule(index);
}

void TestAVFUtilsPulse::unreachableServerFailsAtOnce()
{
    // Never falls back to another server, never starts one.
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // A socket path inside an empty temporary directory, where nothing listens.
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("none").toUtf8());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to get data size, status: \\d+$"));
    const unsigned int id = AVFUtils::getAudioDeviceIdByName(QString(), false);
    // Restored before the QCOMPARE, which returns on failure and would otherwise leave the
    // variable pointing nowhere.
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    QCOMPARE(id, 0u);
}

void TestAVFUtilsPulse::lookup_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("expected"); // sink or source name, empty for none
    QTest::newRow("prefix, first of two matches") << "Tessary Camera" << false << "tst_alpha";
    QTest::newRow("case and leading blanks") << "TESSARY CAMERA B" << false << "tst_beta";
    QTest::newRow("search trimmed") << "  Tessary Camera Beta \t" << false << "tst_beta";
    QTest::newRow("other word before") << "Camera" << false << "";
    QTest::newRow("not found") << "Tessary Camera Gamma" << false << "";
    QTest::newRow("index 0") << "Tessary vMicrophone" << false << "tessary_vmic";
    QTest::newRow("source of the virtual device") << "tessary vmic" << true << "tessary_vmic_input";
    QTest::newRow("monitors are no inputs") << "Monitor of" << true << "";
    QTest::newRow("input scope") << "Tessary Camera" << true << "tst_mic";
    QTest::newRow("output scope") << "Tessary Camera Microphone" << false << "";
}

void TestAVFUtilsPulse::lookup()
{
    REQUIRE_DAEMON();
    QFETCH(QString, search);
    QFETCH(bool, input);
    QFETCH(QString, expected);
    unsigned int want = 0;
    if (!expected.isEmpty()) {
        const int index = pulse_fixture::deviceIndex(input ? "sources" : "sinks", expected);
        QVERIFY(index >= 0);
        // Ids are the PulseAudio index plus one: a sink at index 0 has id 1, so 0 stays free to
        // mean not found.
        want = unsigned(index) + 1;
    }
    QCOMPARE(AVFUtils::getAudioDeviceIdByName(search.trimmed(), input), want);
    if (expected.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Device not found:"));
    QCOMPARE(AVFUtils::isDeviceAvailable(search, input), !expected.isEmpty());
}

void TestAVFUtilsPulse::volumeReadsBackAsSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("pactlName");
    QTest::newRow("sink") << "Tessary Camera Alpha" << false << "tst_alpha";
    QTest::newRow("source") << "Tessary Camera Microphone" << true << "tst_mic";
}

void TestAVFUtilsPulse::volumeReadsBackAsSet()
{
    REQUIRE_DAEMON();
    QFETCH(QString, name);
    QFETCH(bool, input);
    QFETCH(QString, pactlName);
    QVERIFY(AVFUtils::setDeviceVolumeByName(name, 0.15f, input));
    float volume = -1;
    QVERIFY(AVFUtils::getDeviceVolumeByName(name, volume, input));
    // Truncation to whole percent: a read-back of 0.1499 would give 14, so the value must not
    // drift below what was set.
    QCOMPARE(int(volume * 100), 15);
    // What the system mixer shows: the scalar is an amplitude, 15 % of it
    // is -16.5 dB, which the mixer's cubic scale puts at 53 %.
    const QString shown = pulse_fixture::pactl(
        {input ? "get-source-volume" : "get-sink-volume", pactlName});
    // 20 log10(0.15) is about -16.48 dB, and the cube root of 0.15 is about 0.531, shown as 53 %.
    QVERIFY2(shown.contains(QLatin1String("/  53% / -16.48 dB")), qPrintable(shown));

    QVERIFY(AVFUtils::setDeviceVolumeByName(name, 1.0f, input));
    QVERIFY(AVFUtils::getDeviceVolumeByName(name, volume, input));
    QCOMPARE(volume, 1.0f);
}

// Sets each percent from 0 to 100 on one sink by id; every read-back must truncate to the same
// percent, so none may land just under it.
void TestAVFUtilsPulse::everyPercentRoundTrips()
{
    REQUIRE_DAEMON();
    const unsigned int id = AVFUtils::getAudioDeviceIdByName(QStringLiteral("Other Tessary"), false);
    QVERIFY(id != 0);
    for (int percent = 0; percent <= 100; ++percent) {
        QVERIFY(AVFUtils::setAudioVolume(id, float(percent) / 100, false));
        float volume = -1;
        QVERIFY(AVFUtils::getAudioVolume(id, volume, false));
        QCOMPARE(int(volume * 100), percent);
    }
}

void TestAVFUtilsPulse::mute_data()
{
    volumeReadsBackAsSet_data();
}

void TestAVFUtilsPulse::mute()
{
    REQUIRE_DAEMON();
    QFETCH(QString, name);
    QFETCH(bool, input);
    QFETCH(QString, pactlName);
    const QString command = input ? "get-source-mute" : "get-sink-mute";
    for (bool wanted : {true, false}) {
        QVERIFY(AVFUtils::setDeviceMuteByName(name, wanted, input));
        // Starts at the opposite value so a call that leaves it unwritten fails the compare.
        bool muted = !wanted;
        QVERIFY(AVFUtils::getDeviceMuteByName(name, muted, input));
        QCOMPARE(muted, wanted);
        // pactl's output is trimmed, so its single line is compared verbatim.
        QCOMPARE(pulse_fixture::pactl({command, pactlName}), wanted ? "Mute: yes" : "Mute: no");
    }
}

void TestAVFUtilsPulse::goneDeviceFails()
{
    REQUIRE_DAEMON();
    const int module = pulse_fixture::loadModule(
        {"module-null-sink", "sink_name=tst_gone", pulse_fixture::described("sink_properties", "Tessary Gone")});
    QVERIFY(module >= 0);
    // The id is taken while the sink exists; once its module is unloaded, volume and mute calls on
    // that id must log, fail and leave both outputs as they were.
    const unsigned int id = AVFUtils::getAudioDeviceIdByName(QStringLiteral("Tessary Gone"), false);
    QVERIFY(id != 0);
    pulse_fixture::unloadModule(module);
    float volume = 0.5f;
    bool muted = true;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to get volume, status: \\d+$"));
    QVERIFY(!AVFUtils::getAudioVolume(id, volume, false));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to set volume, status: \\d+$"));
    QVERIFY(!AVFUtils::setAudioMute(id, false, false));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to get volume, status: \\d+$"));
    QVERIFY(!AVFUtils::getAudioMute(id, muted, false));
    QCOMPARE(volume, 0.5f);
    QCOMPARE(muted, true);
}

// Four threads each drive their own device, the last one the microphone in input scope. Thread t
// at step i sets (10t + i) / 100, so thread 2 at step 4 sets 0.24 and must read 24; mute
// alternates, on for even steps.
void TestAVFUtilsPulse::callsFromManyThreads()
{
    REQUIRE_DAEMON();
    const QStringList names{"Tessary Camera Alpha", "Tessary Camera Beta", "Other Tessary", "Tessary Camera Mic"};
    std::atomic<int> failures{0};
    QList<QThread*> threads;
    for (int t = 0; t < names.size(); ++t) {
        threads << QThread::create([&, t] {
            const bool input = t == 3;
            for (int i = 0; i < 10; ++i) {
                const float wanted = float(10 * t + i) / 100;
                float volume = -1;
                bool muted = false;
                // QVERIFY would only return from the lambda, so a failure is counted and checked
                // once all threads are done.
                if (!AVFUtils::setDeviceVolumeByName(names[t], wanted, input)
                    || !AVFUtils::getDeviceVolumeByName(names[t], volume, input)
                    || int(volume * 100) != 10 * t + i
                    || !AVFUtils::setDeviceMuteByName(names[t], i % 2 == 0, input)
                    || !AVFUtils::getDeviceMuteByName(names[t], muted, input) || muted != (i % 2 == 0))
                    ++failures;
            }
        });
        threads.last()->start();
    }
    // QThread::create leaves ownership to the caller, so each thread is waited for, then deleted.
    for (QThread* thread : std::as_const(threads)) {
        thread->wait();
        delete thread;
    }
    QCOMPARE(failures.load(), 0);
}

// Written streams are drained each time they run dry, which pipewire-pulse
// answers with silence; PulseAudio, or no server at all, gets writes.
void TestAVFUtilsPulse::playbackPulledOnPipeWireOnly()
{
    REQUIRE_DAEMON();
    QCOMPARE(platform::lnx::AudioDeviceControl().prefersPulledPlayback(), pulse_fixture::isPipeWire());
    QTemporaryDir dir;
    const bool wasSet = qEnvironmentVariableIsSet("PULSE_SERVER");
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Put back as it was: an empty PULSE_SERVER is not the same as none.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("PULSE_SERVER", saved);
        else
            qunsetenv("PULSE_SERVER");
    });
    // With no server listening, pulled playback is never preferred.
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("none").toUtf8());
    QVERIFY(!platform::lnx::AudioDeviceControl().prefersPulledPlayback());
}

TESSARY_PULSE_TEST_MAIN(TestAVFUtilsPulse, QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_AVFUtilsPulse.moc"
