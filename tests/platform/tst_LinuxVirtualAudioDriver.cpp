// The virtual audio device: install and uninstall against the private sound
// server of the test run (PulseAudio or PipeWire), and what they leave in the
// user's sound server configuration: default.pa for PulseAudio, a drop-in of
// pipewire-pulse for PipeWire.

#include "PulseFixture.h"

#include "platform/linux/VirtualAudioDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using platform::lnx::VirtualAudioDriver;

namespace {

QString description(const QString& kind, const QString& name)
{
    // "pactl list" prints a Name line, then the Description line.
    const QStringList lines = pulse_fixture::pactl({QStringLiteral("list"), kind}).split('\n');
    for (int i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].trimmed() == QStringLiteral("Name: ") + name)
            return lines[i + 1].trimmed().section(QStringLiteral("Description: "), 1);
    }
    return {};
}

// "pactl list" lines of one sink or source, from its Name line to the next blank line.
QStringList details(const QString& kind, const QString& name)
{
    const QStringList lines = pulse_fixture::pactl({QStringLiteral("list"), kind}).split('\n');
    QStringList out;
    bool inside = false;
    for (const QString& line : lines) {
        if (line.trimmed() == QStringLiteral("Name: ") + name)
            inside = true;
        else if (inside && line.trimmed().isEmpty())
            break;
        if (inside)
            out << line.trimmed();
    }
    return out;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TestLinuxVirtualAudioDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void fixedModuleArguments();
    void noServer();
    void uninstallThenInstall();
    void keepsTheUsersOwnConfiguration();
    void keepsLinesAfterAnUnterminatedBlock();
    void dropInLoadsTheDeviceOnAFreshStart();

private:
    bool present();
    bool _daemon = false;
    QTemporaryDir _config;
};

void TestLinuxVirtualAudioDriver::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
    _daemon = pulse_fixture::available();
}

void TestLinuxVirtualAudioDriver::init()
{
    QDir(_config.path()).removeRecursively();
    QDir().mkpath(_config.path());
}

void TestLinuxVirtualAudioDriver::cleanupTestCase()
{
    // Leave the daemon with the virtual device the other tests expect.
    if (_daemon && !present())
        VirtualAudioDriver().install();
}

bool TestLinuxVirtualAudioDriver::present()
{
    return pulse_fixture::deviceIndex(QStringLiteral("sinks"), QStringLiteral("tessary_vmic")) >= 0
        && pulse_fixture::deviceIndex(QStringLiteral("sources"), QStringLiteral("tessary_vmic_input")) >= 0;
}

void TestLinuxVirtualAudioDriver::fixedModuleArguments()
{
    QCOMPARE(VirtualAudioDriver::sinkArguments(),
             QStringLiteral("sink_name=tessary_vmic rate=48000 channels=1 format=s16le "
                            "sink_properties='device.description=\"Tessary vMicrophone\"'"));
    QCOMPARE(VirtualAudioDriver::sourceArguments(),
             QStringLiteral("source_name=tessary_vmic_input master=tessary_vmic.monitor channels=1 channel_map=mono "
                            "source_properties='device.description=\"Tessary vMicrophone\"'"));
    QVERIFY(VirtualAudioDriver::pulseDefaultPaPath().startsWith(_config.path()));
    QVERIFY(VirtualAudioDriver::pipeWireDropInPath().startsWith(_config.path()));
}

void TestLinuxVirtualAudioDriver::noServer()
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("none").toUtf8());
    QString error;
    const bool installed = VirtualAudioDriver(2000).install(&error);
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    QVERIFY(!installed);
    QVERIFY2(error.startsWith(QStringLiteral("no sound server")), qPrintable(error));
    // Without a server to ask, nothing counts as installed.
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("none").toUtf8());
    const bool found = VirtualAudioDriver(2000).isInstalled();
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    QVERIFY(!found);
    // Nothing persisted for a device that does not exist.
    QVERIFY(!QFile::exists(VirtualAudioDriver::pulseDefaultPaPath()));
}

void TestLinuxVirtualAudioDriver::uninstallThenInstall()
{
    REQUIRE_DAEMON();
    const bool pipeWire = pulse_fixture::isPipeWire();
    if (!pipeWire && !QFile::exists(QStringLiteral("/etc/pulse/default.pa")))
        QSKIP("no system default.pa to build the user's one on");
    VirtualAudioDriver driver;
    QString error;
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QVERIFY(!present());
    QVERIFY(!driver.isInstalled());
    QVERIFY2(driver.uninstall(&error), qPrintable(error)); // nothing left to remove

    QVERIFY2(driver.install(&error), qPrintable(error));
    QVERIFY(present());
    QVERIFY(driver.isInstalled());
    QCOMPARE(description(QStringLiteral("sinks"), QStringLiteral("tessary_vmic")), QStringLiteral("Tessary vMicrophone"));
    QCOMPARE(description(QStringLiteral("sources"), QStringLiteral("tessary_vmic_input")),
             QStringLiteral("Tessary vMicrophone"));
    // Mono like the sink: a source with more channels makes a mono recording
    // 3 dB too loud.
    const QStringList source = details(QStringLiteral("sources"), QStringLiteral("tessary_vmic_input"));
    QVERIFY2(!source.filter(QRegularExpression("^Sample Specification: \\S+ 1ch 48000Hz$")).isEmpty(),
             qPrintable(source.join('\n')));
    QVERIFY2(source.contains(QStringLiteral("Channel Map: mono")), qPrintable(source.join('\n')));
    // Installing again neither fails nor loads a second copy.
    const QString before = pulse_fixture::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    QVERIFY2(driver.install(&error), qPrintable(error));
    QCOMPARE(pulse_fixture::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}), before);

    if (pipeWire) {
        // A drop-in of pipewire-pulse that loads both modules, each allowed
        // to fail without stopping the server; one copy however often it is
        // installed.
        const QByteArray dropIn = readFile(VirtualAudioDriver::pipeWireDropInPath());
        QVERIFY(dropIn.contains("pulse.cmd = ["));
        QCOMPARE(dropIn.count("{ cmd = \"load-module\" args = \"module-null-sink sink_name=tessary_vmic rate=48000 "
                              "channels=1 format=s16le sink_properties='device.description=\\\"Tessary "
                              "vMicrophone\\\"'\" flags = [ \"nofail\" ] }"),
                 1);
        QCOMPARE(dropIn.count("{ cmd = \"load-module\" args = \"module-remap-source source_name=tessary_vmic_input "
                              "master=tessary_vmic.monitor channels=1 channel_map=mono "
                              "source_properties='device.description=\\\"Tessary vMicrophone\\\"'\" "
                              "flags = [ \"nofail\" ] }"),
                 1);
        QVERIFY(!QFile::exists(VirtualAudioDriver::pulseDefaultPaPath()));
    } else {
        // A user default.pa that includes the system one and loads both
        // modules without stopping the server on failure.
        const QByteArray defaultPa = readFile(VirtualAudioDriver::pulseDefaultPaPath());
        QVERIFY(defaultPa.contains(".include /etc/pulse/default.pa"));
        QCOMPARE(defaultPa.count("load-module module-null-sink " + VirtualAudioDriver::sinkArguments().toUtf8()), 1);
        QCOMPARE(defaultPa.count("load-module module-remap-source " + VirtualAudioDriver::sourceArguments().toUtf8()), 1);
        QVERIFY(defaultPa.indexOf(".nofail") < defaultPa.indexOf("load-module module-null-sink"));
        QVERIFY(!QFile::exists(VirtualAudioDriver::pipeWireDropInPath()));
    }

    // Uninstalling removes the file it created.
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QVERIFY(!present());
    QVERIFY(!QFile::exists(VirtualAudioDriver::pulseDefaultPaPath()));
    QVERIFY(!QFile::exists(VirtualAudioDriver::pipeWireDropInPath()));
    QVERIFY(driver.install());
}

void TestLinuxVirtualAudioDriver::keepsTheUsersOwnConfiguration()
{
    REQUIRE_DAEMON();
    const QByteArray own = ".include /etc/pulse/default.pa\nload-module module-null-sink sink_name=mine\n";
    writeFile(VirtualAudioDriver::pulseDefaultPaPath(), own);
    // A stale drop-in from a PipeWire session goes too.
    writeFile(VirtualAudioDriver::pipeWireDropInPath(), "pulse.cmd = [ ]\n");
    VirtualAudioDriver driver;
    QString error;
    QVERIFY2(driver.install(&error), qPrintable(error));
    QVERIFY2(driver.install(&error), qPrintable(error));
    if (pulse_fixture::isPipeWire()) {
        // The drop-in replaces the stale one; default.pa is not PipeWire's.
        QCOMPARE(readFile(VirtualAudioDriver::pulseDefaultPaPath()), own);
        QCOMPARE(readFile(VirtualAudioDriver::pipeWireDropInPath()).count("module-remap-source"), 1);
    } else {
        const QByteArray installed = readFile(VirtualAudioDriver::pulseDefaultPaPath());
        QVERIFY(installed.startsWith(own));
        QCOMPARE(installed.count("load-module module-remap-source"), 1);
    }

    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QCOMPARE(readFile(VirtualAudioDriver::pulseDefaultPaPath()), own);
    QVERIFY(!QFile::exists(VirtualAudioDriver::pipeWireDropInPath()));
    QVERIFY(driver.install());
}

void TestLinuxVirtualAudioDriver::keepsLinesAfterAnUnterminatedBlock()
{
    REQUIRE_DAEMON();
    // Our begin marker without its end: everything after it is the user's.
    const QByteArray own = ".include /etc/pulse/default.pa\n"
                           "### TessaryControl virtual microphone: begin\n"
                           "load-module module-null-sink sink_name=mine\n";
    writeFile(VirtualAudioDriver::pulseDefaultPaPath(), own);
    VirtualAudioDriver driver;
    QString error;
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QCOMPARE(readFile(VirtualAudioDriver::pulseDefaultPaPath()), own);
    QVERIFY2(driver.install(&error), qPrintable(error));
    QVERIFY(readFile(VirtualAudioDriver::pulseDefaultPaPath()).contains("sink_name=mine"));
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QCOMPARE(readFile(VirtualAudioDriver::pulseDefaultPaPath()), own);
    QVERIFY(driver.install());
}

void TestLinuxVirtualAudioDriver::dropInLoadsTheDeviceOnAFreshStart()
{
    REQUIRE_DAEMON();
    if (!pulse_fixture::isPipeWire())
        QSKIP("the drop-in is read by PipeWire's PulseAudio server only");
    VirtualAudioDriver driver;
    QString error;
    QVERIFY2(driver.install(&error), qPrintable(error));

    // A second pipewire-pulse on the test's PipeWire, reading the user
    // configuration just written, as after a restart of the sound server;
    // it answers on an address of its own so the test server stays as it is.
    QTemporaryDir runtime;
    const QString address = QStringLiteral("unix:") + runtime.filePath(QStringLiteral("native"));
    writeFile(_config.filePath(QStringLiteral("pipewire/pipewire-pulse.conf.d/zz-test-address.conf")),
              "pulse.properties = { server.address = [ \"" + address.toUtf8() + "\" ] }\n");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _config.path());
    server.setProcessEnvironment(env);
    // No real-time priority for a test server, even as root.
    if (::geteuid() == 0)
        server.start(QStringLiteral("setpriv"), {"--bounding-set=-sys_nice", "--", "pipewire-pulse"});
    else
        server.start(QStringLiteral("pipewire-pulse"), {});
    QVERIFY(server.waitForStarted(5000));
    auto modules = [&address] {
        return pulse_fixture::pactl({QStringLiteral("--server=") + address, QStringLiteral("list"),
                                     QStringLiteral("short"), QStringLiteral("modules")});
    };
    QTRY_VERIFY_WITH_TIMEOUT(modules().contains(QLatin1String("module-remap-source")), 10000);
    const QString loaded = modules();
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    QVERIFY2(loaded.contains(QStringLiteral("module-null-sink\t") + VirtualAudioDriver::sinkArguments()),
             qPrintable(loaded));
    QVERIFY2(loaded.contains(QStringLiteral("module-remap-source\t") + VirtualAudioDriver::sourceArguments()),
             qPrintable(loaded));
}

TESSARY_PULSE_TEST_MAIN(TestLinuxVirtualAudioDriver, QTEST_QAPP_SETUP(QCoreApplication))
#include "tst_LinuxVirtualAudioDriver.moc"
