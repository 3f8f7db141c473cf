/*
 * Runs the real BLE link and the light controller built on it on a machine with no Bluetooth
 * adapter. The first test starts a controller and waits for repeated failed scans and restarts,
 * then checks that writes fail and that shutdown completes. The second drives the link directly
 * with connect, write and disconnect calls against a device address that cannot be reached. Both
 * check that no connection is ever reported.
 */
#include "media/LightController.h"
#include "media/QtBleLink.h"

#include "core/BaseSettings.h"

#include "HangGuard.h"
#include "MessageCounter.h"

#include <QBluetoothAddress>
#include <QBluetoothLocalDevice>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kService = QStringLiteral("{0000ffe0-0000-1000-8000-00805f9b34fb}");
const QString kDescriptor = QStringLiteral("{00002902-0000-1000-8000-00805f9b34fb}");
const QString kCharacteristic = QStringLiteral("{0000ffe1-0000-1000-8000-00805f9b34fb}");

} // namespace

// The real link where no Bluetooth adapter (and possibly no BlueZ or system
// bus) exists: it must report, retry and never crash or hang.
class tst_QtBleLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controllerWithoutAdapterLogsAndRetries();
    void connectWithoutAdapterFailsQuietly();

private:
    // Holds the settings that the tests write, so they stay out of the user's real configuration;
    // it is removed when the test object is destroyed.
    QTemporaryDir _config;
};

void tst_QtBleLink::initTestCase()
{
    QVERIFY(_config.isValid());
    // Set before any BaseSettings is built, so the settings location resolves under the temporary
    // directory.
    qputenv("XDG_CONFIG_HOME", _config.path().toLocal8Bit());
    // The expectations below hold only when no adapter exists, so any adapter present skips the
    // whole test case.
    if (!QBluetoothLocalDevice::allDevices().isEmpty())
        QSKIP("a Bluetooth adapter is present; these tests cover the machine without one");
}

void tst_QtBleLink::controllerWithoutAdapterLogsAndRetries()
{
    BaseSettings settings;
    QElapsedTimer elapsed;
    elapsed.start();
    {
        // The counters, like the controller, live only in this inner scope, so the time logged
        // below also covers stopping and destroying the controller.
        MessageCounter restarts(QStringLiteral("BLE Status - restarting"));
        MessageCounter notFound(QStringLiteral("BLE Device not found!"));
        LightController light(&settings, QStringLiteral("Lamp Pro"), kService, kDescriptor, kCharacteristic);
        // A 50 ms tick keeps three scan-and-restart cycles well inside kHangGuardMs.
        light.setStatusInterval(50);
        light.start();
        // Each failed scan is followed by a restart on the next tick.
        QTRY_VERIFY_WITH_TIMEOUT(restarts.count() >= 3, kHangGuardMs);
        // Each restart here follows a failed scan, so by the time three restarts are seen, at
        // least three not-found reports have been made.
        QVERIFY(notFound.count() >= 3);
        QVERIFY(!light.isConnected());
        CameraSetting setting;
        // Reading the brightness is expected to succeed while disconnected, but writing it must
        // fail.
        QVERIFY(light.getBrightness(setting));
        QVERIFY(!light.setBrightness(10, false));
        light.stop();
    }
    qInfo() << "three failed scans and shutdown took" << elapsed.elapsed() << "ms";
}

void tst_QtBleLink::connectWithoutAdapterFailsQuietly()
{
    QtBleLink link;
    link.configure(kService, kDescriptor, kCharacteristic);
    QSignalSpy ready(&link, &BleLink::linkReady);
    QSignalSpy lost(&link, &BleLink::linkLost);
    QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")),
                                QStringLiteral("Lamp Pro"), 0);
    device.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);

    // With no adapter the attempt cannot succeed; linkReady and linkLost are both expected to stay
    // silent for the rest of the test.
    link.connectTo(device);
    // Let the attempt fail; the controller's supervision would drop it.
    QTest::qWait(200);
    // Writing and disconnecting after the failed attempt must be harmless, as must connecting
    // again and disconnecting at once.
    link.writeWithoutResponse(LightController::brightnessFrame(10));
    link.disconnectLink();
    link.connectTo(device);
    link.disconnectLink();
    QTest::qWait(50);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(lost.count(), 0);
    // No service was ever discovered, so no notify characteristic may have been set.
    QVERIFY(link.notifyCharacteristicUuid().isNull());
}

QTEST_GUILESS_MAIN(tst_QtBleLink)
#include "tst_QtBleLink.moc"
