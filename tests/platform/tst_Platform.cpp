/*
 * Data-driven Qt tests for platform helpers: picking a backend from a setting and camera names,
 * reading camera names from a sysfs-style folder, packing USB port paths into location ids and
 * their text, path containment, the Linux install root from the environment, desktop portal
 * colour-scheme values, and which links open on Linux. Each `_data` slot adds named rows whose
 * columns the matching slot reads back with QFETCH, so a column's name and type must agree in
 * both. The functions under test are called directly, with no application window.
 */
#include "platform/InstallRoot.h"
#include "platform/Platform.h"
#include "platform/UsbLocation.h"
#include "platform/linux/ColorScheme.h"
#include "platform/linux/InstallRoot.h"
#include "platform/linux/Services.h"
#include "platform/linux/SystemLinks.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_Platform : public QObject {
    Q_OBJECT
private slots:
    void chooseBackend_data();
    void chooseBackend();
    void attachedCamerasFromSysfs();
    void usbLocation_data();
    void usbLocation();
    void locationTextsAreNeverPrefixes();
    void sameOrBelow_data();
    void sameOrBelow();
    void linuxInstallRootFromEnvironment();
    void portalColorScheme_data();
    void portalColorScheme();
    void linksWithALinuxTarget_data();
    void linksWithALinuxTarget();
};

void tst_Platform::chooseBackend_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<bool>("linux");

    const QStringList tessary{"Integrated Webcam", "Tessary Camera Pro: Tessary Cam"};
    const QStringList other{"Integrated Webcam"};
    // An explicit "sim" or "linux" wins whatever cameras are attached; blank, "auto" or
    // unrecognised settings pick Linux only when a camera name matches the Tessary camera,
    // ignoring case and surrounding blanks.
    QTest::newRow("sim wins over a camera") << "sim" << tessary << false;
    QTest::newRow("linux without a camera") << "linux" << QStringList() << true;
    QTest::newRow("case and blanks") << " Linux " << other << true;
    QTest::newRow("auto with the camera") << "auto" << tessary << true;
    QTest::newRow("unset with the camera") << "" << tessary << true;
    QTest::newRow("unset, other cameras") << "" << other << false;
    QTest::newRow("unknown value is auto") << "mac" << tessary << true;
    QTest::newRow("name case ignored") << "" << QStringList{"TESSARY CAMERA"} << true;
}

void tst_Platform::chooseBackend()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, cameras);
    QFETCH(bool, linux);
    // Only Linux versus anything else is checked, so the rows cannot tell other backends apart.
    QCOMPARE(platform::chooseBackend(setting, cameras) == platform::Backend::Linux, linux);
}

void tst_Platform::attachedCamerasFromSysfs()
{
    QTemporaryDir sys;
    // Builds class/video4linux/<node>/name files as sysfs lays them out; the trailing newline in
    // each name must be dropped by the reader.
    for (auto [node, name] : {std::pair{"video0", "Tessary Camera Pro\n"}, std::pair{"video1", "Other\n"}}) {
        QDir().mkpath(sys.filePath(QStringLiteral("class/video4linux/%1").arg(node)));
        QFile f(sys.filePath(QStringLiteral("class/video4linux/%1/name").arg(node)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    QCOMPARE(platform::lnx::attachedCameraNames(sys.path()), (QStringList{"Tessary Camera Pro", "Other"}));
    // A missing folder is expected to give an empty list rather than an error.
    QVERIFY(platform::lnx::attachedCameraNames(sys.filePath(QStringLiteral("missing"))).isEmpty());
}

void tst_Platform::usbLocation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // Expected packing: 0x8, the bus, then one hex digit per port, zero-filled to eight digits;
    // "1-2.3" gives 0x8,1,2,3 → 0x81230000.
    QTest::newRow("root port") << "1-2" << "0x81200000";
    QTest::newRow("behind a hub") << "1-2.3" << "0x81230000";
    QTest::newRow("bus 3") << "3-1.4.2" << "0x83142000";
    // Port 14 still fits one digit (e), but 15 and above are written as f plus two digits: 15 →
    // f0f, 16 → f10, 18 → f12.
    QTest::newRow("port 14") << "1-14" << "0x81e00000";
    QTest::newRow("port 15") << "1-15" << "0x81f0f000";
    QTest::newRow("port 16 on a large hub") << "1-3.16" << "0x813f1000";
    QTest::newRow("port 18 at the root") << "2-18.1" << "0x82f12100";
    QTest::newRow("six hubs deep") << "1-1.2.3.4.5.6" << "0x81123456";
    // When the ports need more than the eight digits, or the name is an interface, a root hub or
    // not numeric, the all-ones value 0xffffffff is expected.
    QTest::newRow("too long to tell apart") << "1-1.2.3.4.16" << "0xffffffff";
    QTest::newRow("interface, not a device") << "1-2:1.0" << "0xffffffff";
    QTest::newRow("root hub") << "usb1" << "0xffffffff";
    QTest::newRow("garbage port") << "1-x" << "0xffffffff";
}

void tst_Platform::usbLocation()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(platform::usbLocationText(platform::usbLocationIdFromSysfsName(name)), text);
}

void tst_Platform::locationTextsAreNeverPrefixes()
{
    QStringList texts;
    for (int bus = 1; bus <= 3; ++bus) {
        // Ports around the one-nibble limit, where a cut to four bits made
        // port 17 look like port 1 on a large hub.
        for (int a : {1, 2, 4, 14, 15, 16, 17, 31, 255}) {
            // Mixes single and two-level paths around the one-digit limit on three buses, so an
            // escaped port and a shorter plain path are both present.
            texts << platform::usbLocationText(platform::usbLocationId(bus, {a}));
            for (int b : {1, 2, 4, 14, 15, 16, 17, 31, 255})
                texts << platform::usbLocationText(platform::usbLocationId(bus, {a, b}));
        }
    }
    for (const QString& x : texts) {
        for (const QString& y : texts) {
            // Only an element paired with itself is skipped; two equal texts from different ports
            // make startsWith true and fail the check, so this also demands distinct texts.
            if (&x != &y)
                QVERIFY2(!y.startsWith(x), qPrintable(x + " / " + y));
        }
    }
}

void tst_Platform::sameOrBelow_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("below");

    // Containment is by whole path components and case-sensitive: "/optX" is outside "/opt", ".."
    // is resolved before comparing, "/" holds everything and an empty path is below nothing.
    QTest::newRow("the folder") << "/opt" << "/opt" << true;
    QTest::newRow("inside") << "/opt/TessaryControl" << "/opt" << true;
    QTest::newRow("trailing slash") << "/opt/TessaryControl/" << "/opt/" << true;
    QTest::newRow("sibling with the prefix") << "/optX/TessaryControl" << "/opt" << false;
    QTest::newRow("case differs") << "/OPT/TessaryControl" << "/opt" << false;
    QTest::newRow("dot-dot out") << "/opt/../home/x" << "/opt" << false;
    QTest::newRow("root folder") << "/anything" << "/" << true;
    QTest::newRow("empty path") << "" << "/opt" << false;
}

void tst_Platform::sameOrBelow()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(bool, below);
    QCOMPARE(platform::InstallRoot::isSameOrBelow(path, folder), below);
}

void tst_Platform::linuxInstallRootFromEnvironment()
{
    platform::lnx::InstallRoot root;
    // The variable is set after the object is built, so rootPath must read the environment on each
    // call; doubled and trailing slashes are removed.
    qputenv("TESSARY_INSTALL_ROOT", "/srv/tessary//x/");
    QCOMPARE(root.rootPath(), QStringLiteral("/srv/tessary/x"));
    QCOMPARE(root.installedCopyPath(), QStringLiteral("/srv/tessary/x/TessaryControl"));
    qunsetenv("TESSARY_INSTALL_ROOT");
    // With the variable gone a non-empty default root must still come back.
    QVERIFY(!root.rootPath().isEmpty());
}

void tst_Platform::portalColorScheme_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark

    // The value may arrive wrapped in QDBusVariant twice; 1 means dark, 2 and 0 mean light, and
    // any other number, text or empty value means no answer.
    const QVariant dark = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))));
    QTest::newRow("dark, doubly wrapped") << dark << 1;
    QTest::newRow("light, wrapped once") << QVariant::fromValue(QDBusVariant(2u)) << 0;
    QTest::newRow("no preference") << QVariant(0u) << 0;
    QTest::newRow("unknown number") << QVariant(7u) << -1;
    QTest::newRow("text") << QVariant(QStringLiteral("dark")) << -1;
    QTest::newRow("nothing") << QVariant() << -1;
}

void tst_Platform::portalColorScheme()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    const std::optional<bool> dark = platform::lnx::ColorScheme::darkFromPortalValue(value);
    // Maps the optional result onto the same -1/0/1 scale as the expected column.
    QCOMPARE(dark.has_value() ? int(*dark) : -1, expected);
}

void tst_Platform::linksWithALinuxTarget_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    // Only the web address may be opened; a macOS settings address, a file URL and text starting
    // with a dash must all be refused.
    QTest::newRow("camera pane") << "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera" << false;
    QTest::newRow("web page") << "https://example.invalid/help" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("option-looking") << "--help" << false;
}

void tst_Platform::linksWithALinuxTarget()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QCOMPARE(platform::lnx::SystemLinks::hasLinuxTarget(address), opens);
}

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_Platform.moc"
