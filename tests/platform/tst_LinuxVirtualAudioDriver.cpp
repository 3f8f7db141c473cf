// The PulseAudio virtual audio device: install and uninstall against the
// private daemon of the test run, and what they leave in the user's sound
// server configuration.

#include "PulseFixture.h"

#include "platform/linux/VirtualAudioDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
             QStringLiteral("source_name=tessary_vmic_input master=tessary_vmic.monitor "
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
    // Nothing persisted for a device that does not exist.
    QVERIFY(!QFile::exists(VirtualAudioDriver::pulseDefaultPaPath()));
}

void TestLinuxVirtualAudioDriver::uninstallThenInstall()
{
    REQUIRE_DAEMON();
    if (!QFile::exists(QStringLiteral("/etc/pulse/default.pa")))
        QSKIP("no system default.pa to build the user's one on");
    VirtualAudioDriver driver;
    QString error;
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QVERIFY(!present());
    QVERIFY2(driver.uninstall(&error), qPrintable(error)); // nothing left to remove

    QVERIFY2(driver.install(&error), qPrintable(error));
    QVERIFY(present());
    QCOMPARE(description(QStringLiteral("sinks"), QStringLiteral("tessary_vmic")), QStringLiteral("Tessary vMicrophone"));
    QCOMPARE(description(QStringLiteral("sources"), QStringLiteral("tessary_vmic_input")),
             QStringLiteral("Tessary vMicrophone"));
    // Installing again neither fails nor loads a second copy.
    const QString before = pulse_fixture::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    QVERIFY2(driver.install(&error), qPrintable(error));
    QCOMPARE(pulse_fixture::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}), before);

    // The server is PulseAudio: a user default.pa that includes the system one
    // and loads both modules without stopping the server on failure.
    const QByteArray defaultPa = readFile(VirtualAudioDriver::pulseDefaultPaPath());
    QVERIFY(defaultPa.contains(".include /etc/pulse/default.pa"));
    QVERIFY(defaultPa.contains("load-module module-null-sink " + VirtualAudioDriver::sinkArguments().toUtf8()));
    QVERIFY(defaultPa.contains("load-module module-remap-source " + VirtualAudioDriver::sourceArguments().toUtf8()));
    QVERIFY(defaultPa.indexOf(".nofail") < defaultPa.indexOf("load-module module-null-sink"));
    QVERIFY(!QFile::exists(VirtualAudioDriver::pipeWireDropInPath()));

    // Uninstalling removes the file it created.
    QVERIFY2(driver.uninstall(&error), qPrintable(error));
    QVERIFY(!present());
    QVERIFY(!QFile::exists(VirtualAudioDriver::pulseDefaultPaPath()));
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
    const QByteArray installed = readFile(VirtualAudioDriver::pulseDefaultPaPath());
    QVERIFY(installed.startsWith(own));
    QCOMPARE(installed.count("load-module module-remap-source"), 1);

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

QTEST_GUILESS_MAIN(TestLinuxVirtualAudioDriver)
#include "tst_LinuxVirtualAudioDriver.moc"
