#include "media/LightController.h"
#include "media/QtBleLink.h"

#include "core/BaseSettings.h"

#include <QBluetoothAddress>
#include <QBluetoothLocalDevice>
#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines.append(message);
    }
    previousHandler(type, context, message);
}

int logCount(const QString& text)
{
    QMutexLocker lock(&logMutex);
    int count = 0;
    for (const QString& line : std::as_const(logLines))
        count += line.contains(text) ? 1 : 0;
    return count;
}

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
    void cleanupTestCase();
    void init();
    void controllerWithoutAdapterLogsAndRetries();
    void connectWithoutAdapterFailsQuietly();

private:
    QTemporaryDir _config;
};

void tst_QtBleLink::initTestCase()
{
    QVERIFY(_config.isValid());
    qputenv("XDG_CONFIG_HOME", _config.path().toLocal8Bit());
    if (!QBluetoothLocalDevice::allDevices().isEmpty())
        QSKIP("a Bluetooth adapter is present; these tests cover the machine without one");
    previousHandler = qInstallMessageHandler(captureLog);
}

void tst_QtBleLink::cleanupTestCase()
{
    if (previousHandler)
        qInstallMessageHandler(previousHandler);
}

void tst_QtBleLink::init()
{
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

void tst_QtBleLink::controllerWithoutAdapterLogsAndRetries()
{
    BaseSettings settings;
    QElapsedTimer elapsed;
    elapsed.start();
    {
        LightController light(&settings, QStringLiteral("Lamp Pro"), kService, kDescriptor, kCharacteristic);
        light.setStatusInterval(50);
        light.start();
        // Each failed scan is followed by a restart on the next tick.
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("BLE Status - restarting")) >= 3, 15000);
        QVERIFY(logCount(QStringLiteral("BLE Device not found!")) >= 3);
        QVERIFY(!light.isConnected());
        CameraSetting setting;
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

    link.connectTo(device);
    // Let the attempt fail; the controller's supervision would drop it.
    QTest::qWait(200);
    link.writeWithoutResponse(LightController::brightnessFrame(10));
    link.disconnectLink();
    link.connectTo(device);
    link.disconnectLink();
    QTest::qWait(50);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(lost.count(), 0);
    QVERIFY(link.notifyCharacteristicUuid().isNull());
}

QTEST_GUILESS_MAIN(tst_QtBleLink)
#include "tst_QtBleLink.moc"
