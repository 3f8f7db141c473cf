/*
 * Tests LightController against a FakeBleLink. The controller finds a lamp by its exact BLE name,
 * connects to it through a link that a factory creates, writes brightness and temperature frames,
 * and parses notified reports into BaseSettings. init builds new settings and a new controller for
 * every test or row, and the factory captures the fake so tests can emit its signals and read its
 * Record of scans, connects, writes and dropped links. Link signals are raised on the link's
 * thread through onWorker, and settle waits for queued work before anything is asserted. The
 * status interval is set to a day, so tests drive retries by calling checkStatus, except
 * statusTimerDrivesTheRetry.
 */
#include "media/LightController.h"

#include "FakeBleLink.h"
#include "core/BaseSettings.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The controller receives this name, and a scanned device connects only when its reported name is
// exactly this string (see nameMatching).
const QString kName = QStringLiteral("Lamp Pro");
const QString kService = QStringLiteral("{0000ffe0-0000-1000-8000-00805f9b34fb}");
const QString kDescriptor = QStringLiteral("{00002902-0000-1000-8000-00805f9b34fb}");
const QString kCharacteristic = QStringLiteral("{0000ffe1-0000-1000-8000-00805f9b34fb}");
// A notify UUID distinct from kCharacteristic; reports sets it on the fake so that notifications
// from any other UUID can be shown to be ignored.
const QBluetoothUuid kNotify(QUuid::fromString(QStringLiteral("{0000ffe2-0000-1000-8000-00805f9b34fb}")));
// Two addresses so a test can tell which lamp a connect attempt targeted from the fake's record.
const QString kLampA = QStringLiteral("11:22:33:44:55:66");
const QString kLampB = QStringLiteral("66:55:44:33:22:11");

// Builds a scan result with the given address and name, class of device 0, marked as a Low Energy
// device.
QBluetoothDeviceInfo device(const QString& address, const QString& name = kName)
{
    QBluetoothDeviceInfo info(QBluetoothAddress(address), name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
}

} // namespace

class tst_LightController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frames_data();
    void frames();
    void parseReport_data();
    void parseReport();

    void configuresTheLinkWithTheUuids();
    void getters_data();
    void getters();
    void sendWhileConnected_data();
    void sendWhileConnected();
    void settersRefuseWhileNotConnected_data();
    void settersRefuseWhileNotConnected();
    void reports_data();
    void reports();

    void nameMatching_data();
    void nameMatching();
    void unmatchedScanRetriedOnNextTick();
    void noRescanAfterStop();
    void lostOrFailedLinkReconnectsOnNextTick_data();
    void lostOrFailedLinkReconnectsOnNextTick();
    void reconnectAfterStopStartDropsTheOldLink();
    void onlyTheFirstLampIsReconnected();
    void secondMatchInOneScanKeepsTheFirstAttempt();
    void statusTimerDrivesTheRetry();

private:
    // Runs f on the controller's thread, as the link's signals would arrive.
    void onWorker(std::function<void()> f);
    // Waits until everything handed to the controller's thread has run.
    void settle() { onWorker([] {}); }
    // Starts the controller, then walks the fake through a found device and a ready link; fails
    // the test unless the controller then reports connected.
    void connectLamp(const QString& address = kLampA);
    int storedBrightness();
    int storedTemperature();

    // Temporary config home; it is a member so it stays alive for every BaseSettings created
    // during the run.
    QTemporaryDir _config;
    std::unique_ptr<BaseSettings> _settings;
    std::unique_ptr<LightController> _light;
    // Non-owning pointer, set by the factory lambda in init and cleared in cleanup.
    FakeBleLink* _link = nullptr;
};

void tst_LightController::initTestCase()
{
    QVERIFY(_config.isValid());
    // Set once, before init creates any BaseSettings, so the settings the tests read and write go
    // under the temporary directory.
    qputenv("XDG_CONFIG_HOME", _config.path().toLocal8Bit());
}

void tst_LightController::init()
{
    {
        // Scoped so the removal is synced and this object is gone before the test's own settings
        // are created; removing the whole BLELight group makes every row start from the store's
        // default of 50.
        BaseSettings wipe;
        wipe.remove(BaseSettings::keyText(BaseSettings::BLELight));
        wipe.sync();
    }
    _settings = std::make_unique<BaseSettings>();
    // The factory stores each link it creates in _link, which gives the tests a handle on the fake
    // the controller uses.
    _light = std::make_unique<LightController>(_settings.get(), kName, kService, kDescriptor, kCharacteristic,
                                               [this] { return _link = new FakeBleLink; });
    // Proves the constructor already called the factory, so the link exists before start, as
    // configuresTheLinkWithTheUuids relies on.
    QVERIFY(_link);
    // Ticks are driven by the tests.
    _light->setStatusInterval(24 * 3600 * 1000);
}

void tst_LightController::cleanup()
{
    // The controller goes first because it was given a raw pointer to _settings; _link is cleared
    // so nothing can reach the previous controller's link.
    _light.reset();
    _link = nullptr;
    _settings.reset();
}

void tst_LightController::onWorker(std::function<void()> f)
{
    // BlockingQueuedConnection runs f in _link's thread and returns only after it has finished, so
    // results can be checked right away; this needs _link to live on a thread other than the
    // test's, or the call would deadlock.
    QVERIFY(QMetaObject::invokeMethod(_link, std::move(f), Qt::BlockingQueuedConnection));
}

void tst_LightController::connectLamp(const QString& address)
{
    _light->start();
    // Lets start's queued work, such as beginning the scan, run before the found device is
    // emitted.
    settle();
    onWorker([&] { emit _link->deviceFound(kName, device(address)); });
    onWorker([&] { emit _link->linkReady(); });
    QVERIFY(_light->isConnected());
}

int tst_LightController::storedBrightness()
{
    return _settings->getSubSetting(BaseSettings::BLELight, BaseSettings::BLEBrightness).toInt();
}

int tst_LightController::storedTemperature()
{
    return _settings->getSubSetting(BaseSettings::BLELight, BaseSettings::BLETemperature).toInt();
}

// The rows fit these rules: the brightness frame carries the value's low byte, so 300 (0x12c)
// becomes 0x2c; temperature is sent as 100 - kelvin*100/6500 with integer division, so 2800 gives
// 43 and then 57 (0x39), and 7000 gives 107 and then -7, sent as 0xf9.
void tst_LightController::frames_data()
{
    QTest::addColumn<bool>("temperature");
    QTest::addColumn<long>("value");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("brightness 75") << false << 75L << QByteArray::fromHex("aa55204b55aa");
    QTest::newRow("brightness 0") << false << 0L << QByteArray::fromHex("aa55200055aa");
    QTest::newRow("brightness 100") << false << 100L << QByteArray::fromHex("aa55206455aa");
    QTest::newRow("brightness 300 keeps the low byte") << false << 300L << QByteArray::fromHex("aa55202c55aa");
    QTest::newRow("6500 K") << true << 6500L << QByteArray::fromHex("aa55100055aa");
    QTest::newRow("3250 K") << true << 3250L << QByteArray::fromHex("aa55103255aa");
    QTest::newRow("0 K") << true << 0L << QByteArray::fromHex("aa55106455aa");
    QTest::newRow("2800 K truncates") << true << 2800L << QByteArray::fromHex("aa55103955aa");
    QTest::newRow("7000 K wraps below zero") << true << 7000L << QByteArray::fromHex("aa5510f955aa");
}

void tst_LightController::frames()
{
    QFETCH(bool, temperature);
    QFETCH(long, value);
    QFETCH(QByteArray, frame);
    const QByteArray built = temperature ? LightController::temperatureFrame(value)
                                         : LightController::brightnessFrame(value);
    // Hex with separators makes a failure show the differing bytes.
    QCOMPARE(built.toHex(' '), frame.toHex(' '));
}

// The rows read the third byte as a signed temperature percent and the fourth as a signed
// brightness. Kelvin is 6500 - t*65, so t 57 gives 6500 - 3705 = 2795. 0x9c reads as -100 and
// brightness clamps to 0; 0x7f is 127, so brightness clamps to 100 and temperature falls below 0
// and clamps to 0 K. Only exactly six bytes parse.
void tst_LightController::parseReport_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<int>("temperature");

    QTest::newRow("t 50, b 64") << QByteArray::fromHex("aa55324055aa") << true << 64 << 3250;
    QTest::newRow("t 0 is 6500 K") << QByteArray::fromHex("aa55006455aa") << true << 100 << 6500;
    QTest::newRow("t 100 is 0 K") << QByteArray::fromHex("aa55640055aa") << true << 0 << 0;
    QTest::newRow("t 57") << QByteArray::fromHex("aa55390a55aa") << true << 10 << 2795;
    QTest::newRow("negative brightness clamps to 0") << QByteArray::fromHex("aa55329c55aa") << true << 0 << 3250;
    QTest::newRow("brightness 127 clamps to 100") << QByteArray::fromHex("aa55327f55aa") << true << 100 << 3250;
    QTest::newRow("negative t clamps to 6500 K") << QByteArray::fromHex("aa55f63255aa") << true << 50 << 6500;
    QTest::newRow("t above 100 clamps to 0 K") << QByteArray::fromHex("aa557f3255aa") << true << 50 << 0;
    QTest::newRow("5 bytes") << QByteArray::fromHex("aa55324055") << false << 0 << 0;
    QTest::newRow("7 bytes") << QByteArray::fromHex("aa55324055aa00") << false << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    // Only the length and the two value bytes count.
    QTest::newRow("other head") << QByteArray::fromHex("ab55324055aa") << true << 64 << 3250;
    QTest::newRow("other tail") << QByteArray::fromHex("aa55324055ab") << true << 64 << 3250;
    QTest::newRow("swapped framing") << QByteArray::fromHex("55aa3240aa55") << true << 64 << 3250;
    QTest::newRow("zeros around") << QByteArray::fromHex("000032400000") << true << 64 << 3250;
}

void tst_LightController::parseReport()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const auto report = LightController::parseReport(bytes);
    QCOMPARE(report.has_value(), valid);
    // Invalid rows carry placeholder zeros, which are fetched and compared only for rows expected
    // to parse.
    if (valid) {
        QFETCH(int, brightness);
        QFETCH(int, temperature);
        QCOMPARE(report->brightness, brightness);
        QCOMPARE(report->temperature, temperature);
    }
}

// The UUIDs reach the link at construction, and no scan has started before start is called.
void tst_LightController::configuresTheLinkWithTheUuids()
{
    const FakeBleLink::Record record = _link->record();
    QCOMPARE(record.serviceUuid, kService);
    QCOMPARE(record.descriptorUuid, kDescriptor);
    QCOMPARE(record.characteristicUuid, kCharacteristic);
    // Nothing happens before start.
    QCOMPARE(record.scansStarted, 0);
}

// Rows with stored -1 write nothing. The getter then returns the store's value as it is, so an
// empty temperature reads 50 even though its reported default is 3250.
void tst_LightController::getters_data()
{
    QTest::addColumn<bool>("temperature");
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<long>("value");
    QTest::addColumn<long>("max");
    QTest::addColumn<long>("defaultValue");

    // The store's own default is 50 for both keys.
    QTest::newRow("brightness, empty store") << false << -1 << 50L << 100L << 50L;
    QTest::newRow("temperature, empty store") << true << -1 << 50L << 6500L << 3250L;
    QTest::newRow("brightness stored") << false << 80 << 80L << 100L << 50L;
    QTest::newRow("temperature stored") << true << 2800 << 2800L << 6500L << 3250L;
}

void tst_LightController::getters()
{
    QFETCH(bool, temperature);
    QFETCH(int, stored);
    QFETCH(long, value);
    QFETCH(long, max);
    QFETCH(long, defaultValue);

    const auto key = temperature ? BaseSettings::BLETemperature : BaseSettings::BLEBrightness;
    if (stored >= 0)
        _settings->setSubSetting(BaseSettings::BLELight, key, stored);

    // Auto flags are preset to true so the test can see that the getter clears them.
    CameraSetting setting;
    setting.hasAuto = setting.isAuto = true;
    // No connection needed.
    QVERIFY(temperature ? _light->getTemperature(setting) : _light->getBrightness(setting));
    QCOMPARE(setting.value, value);
    QCOMPARE(setting.step, 1L);
    QCOMPARE(setting.min, 0L);
    QCOMPARE(setting.max, max);
    QCOMPARE(setting.defaultValue, defaultValue);
    QVERIFY(!setting.hasAuto);
    QVERIFY(!setting.isAuto);
}

// Out-of-range values are clamped before encoding: 300 becomes 100 (0x64), 7000 and a value just
// above int's maximum become 6500 (percent 0), and -1 becomes 0 K (percent 100).
void tst_LightController::sendWhileConnected_data()
{
    QTest::addColumn<bool>("temperature");
    QTest::addColumn<long>("value");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("stored");

    QTest::newRow("brightness 75") << false << 75L << QByteArray::fromHex("aa55204b55aa") << 75;
    QTest::newRow("temperature 3250") << true << 3250L << QByteArray::fromHex("aa55103255aa") << 3250;
    QTest::newRow("temperature 6500") << true << 6500L << QByteArray::fromHex("aa55100055aa") << 6500;
    // Out of range: the lamp gets, and the store keeps, the nearest value it takes.
    QTest::newRow("brightness 300") << false << 300L << QByteArray::fromHex("aa55206455aa") << 100;
    QTest::newRow("brightness -5") << false << -5L << QByteArray::fromHex("aa55200055aa") << 0;
    QTest::newRow("temperature 7000") << true << 7000L << QByteArray::fromHex("aa55100055aa") << 6500;
    QTest::newRow("temperature -1") << true << -1L << QByteArray::fromHex("aa55106455aa") << 0;
    QTest::newRow("temperature huge") << true << long(std::numeric_limits<int>::max()) + 1
                                      << QByteArray::fromHex("aa55100055aa") << 6500;
}

void tst_LightController::sendWhileConnected()
{
    QFETCH(bool, temperature);
    QFETCH(long, value);
    QFETCH(QByteArray, frame);
    QFETCH(int, stored);

    connectLamp();
    QSignalSpy brightnessSpy(_light.get(), &LightController::onBrightness);
    QSignalSpy temperatureSpy(_light.get(), &LightController::onTemperature);
    // A setter returns true only while connected, as settersRefuseWhileNotConnected checks for the
    // refusing side.
    QVERIFY(temperature ? _light->setTemperature(value, true) : _light->setBrightness(value, true));
    // The frame is written in the link's thread, so this waits for it before the record is read.
    settle();

    QCOMPARE(_link->record().writes, QList<QByteArray>{frame});
    QCOMPARE(temperature ? storedTemperature() : storedBrightness(), stored);
    // The setting that was not sent keeps the store default.
    QCOMPARE(temperature ? storedBrightness() : storedTemperature(), 50);
    // A successful send also records a LastModified value under the BLELight group.
    QVERIFY(_settings->getSubSetting(BaseSettings::BLELight, BaseSettings::LastModified).isValid());
    // Sending is not a report from the lamp.
    QCOMPARE(brightnessSpy.count(), 0);
    QCOMPARE(temperatureSpy.count(), 0);
}

void tst_LightController::settersRefuseWhileNotConnected_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never started") << "never started";
    QTest::newRow("scanning") << "scanning";
    QTest::newRow("connecting") << "connecting";
    QTest::newRow("link lost") << "link lost";
    QTest::newRow("stopped") << "stopped";
}

// Each row leaves the controller in a different not-connected state. In all of them both setters
// must return false, write no frame and leave the stored values at their defaults.
void tst_LightController::settersRefuseWhileNotConnected()
{
    QFETCH(QString, how);
    if (how == "scanning") {
        _light->start();
    } else if (how == "connecting") {
        _light->start();
        settle();
        onWorker([&] { emit _link->deviceFound(kName, device(kLampA)); });
        // One connect attempt is under way, but linkReady is never emitted, so this is the
        // connecting state.
        QCOMPARE(_link->record().connects.size(), 1);
    } else if (how == "link lost") {
        connectLamp();
        onWorker([&] { emit _link->linkLost(); });
    } else if (how == "stopped") {
        connectLamp();
        _light->stop();
    }
    // Waits for the work queued by start, linkLost or stop before checking the state.
    settle();

    QVERIFY(!_light->isConnected());
    QVERIFY(!_light->setBrightness(75, false));
    QVERIFY(!_light->setTemperature(2800, false));
    settle();
    QVERIFY(_link->record().writes.isEmpty());
    QCOMPARE(storedBrightness(), 50);
    QCOMPARE(storedTemperature(), 50);
}

// A valid report from the notify UUID always ends with its values stored. A signal fires only for
// a value that differs from what was stored before, and it carries the value and false. Wrong
// lengths and other UUIDs change nothing.
void tst_LightController::reports_data()
{
    QTest::addColumn<int>("brightnessBefore");
    QTest::addColumn<int>("temperatureBefore");
    QTest::addColumn<bool>("fromNotifyCharacteristic");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("brightness");  // stored afterwards
    QTest::addColumn<int>("temperature"); // stored afterwards
    QTest::addColumn<bool>("brightnessSignal");
    QTest::addColumn<bool>("temperatureSignal");

    const QByteArray report = QByteArray::fromHex("aa55324055aa");
    QTest::newRow("same as stored") << 64 << 3250 << true << report << 64 << 3250 << false << false;
    QTest::newRow("both differ") << 50 << 50 << true << report << 64 << 3250 << true << true;
    QTest::newRow("brightness differs") << 10 << 3250 << true << report << 64 << 3250 << true << false;
    QTest::newRow("temperature differs") << 64 << 6500 << true << report << 64 << 3250 << false << true;
    QTest::newRow("out of range is clamped")
        << 50 << 50 << true << QByteArray::fromHex("aa55f69c55aa") << 0 << 6500 << true << true;
    QTest::newRow("5 bytes") << 50 << 50 << true << QByteArray::fromHex("aa55324055") << 50 << 50 << false << false;
    QTest::newRow("7 bytes") << 50 << 50 << true << QByteArray::fromHex("aa55324055aa00") << 50 << 50 << false
                             << false;
    // The framing bytes are not checked.
    QTest::newRow("other framing") << 50 << 50 << true << QByteArray::fromHex("0000324000ff") << 64 << 3250 << true
                                   << true;
    QTest::newRow("other characteristic") << 50 << 50 << false << report << 50 << 50 << false << false;
}

void tst_LightController::reports()
{
    QFETCH(int, brightnessBefore);
    QFETCH(int, temperatureBefore);
    QFETCH(bool, fromNotifyCharacteristic);
    QFETCH(QByteArray, bytes);
    QFETCH(int, brightness);
    QFETCH(int, temperature);
    QFETCH(bool, brightnessSignal);
    QFETCH(bool, temperatureSignal);

    _settings->setSubSetting(BaseSettings::BLELight, BaseSettings::BLEBrightness, brightnessBefore);
    _settings->setSubSetting(BaseSettings::BLELight, BaseSettings::BLETemperature, temperatureBefore);
    // Must be set before connectLamp so the controller learns which UUID carries reports.
    _link->setNotifyCharacteristicUuid(kNotify);
    connectLamp();

    QSignalSpy brightnessSpy(_light.get(), &LightController::onBrightness);
    QSignalSpy temperatureSpy(_light.get(), &LightController::onTemperature);
    const QBluetoothUuid uuid = fromNotifyCharacteristic ? kNotify : QBluetoothUuid(kCharacteristic);
    // The blocking call returns after the report has been handled, so the stored values and spies
    // can be checked without settle.
    onWorker([&] { emit _link->notified(uuid, bytes); });

    QCOMPARE(storedBrightness(), brightness);
    QCOMPARE(storedTemperature(), temperature);
    QCOMPARE(brightnessSpy.count(), brightnessSignal ? 1 : 0);
    QCOMPARE(temperatureSpy.count(), temperatureSignal ? 1 : 0);
    if (brightnessSignal)
        QCOMPARE(brightnessSpy.at(0), (QList<QVariant>{QVariant::fromValue(long(brightness)), false}));
    if (temperatureSignal)
        QCOMPARE(temperatureSpy.at(0), (QList<QVariant>{QVariant::fromValue(long(temperature)), false}));
    QVERIFY(_link->record().writes.isEmpty());
}

// Matching is exact and case-sensitive against the whole name; even an exact match reported after
// stop must not connect.
void tst_LightController::nameMatching_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("connects");

    QTest::newRow("exact") << kName << true << true;
    QTest::newRow("other case") << kName.toLower() << true << false;
    QTest::newRow("prefix") << kName.left(4) << true << false;
    QTest::newRow("longer") << kName + " 2" << true << false;
    QTest::newRow("empty") << QString() << true << false;
    QTest::newRow("exact, reported after stop") << kName << false << false;
}

void tst_LightController::nameMatching()
{
    QFETCH(QString, name);
    QFETCH(bool, running);
    QFETCH(bool, connects);

    _light->start();
    if (!running)
        _light->stop();
    settle();
    // The name is passed both as the signal argument and inside the device info.
    onWorker([&] { emit _link->deviceFound(name, device(kLampA, name)); });

    const FakeBleLink::Record record = _link->record();
    QCOMPARE(record.connects.size(), connects ? 1 : 0);
    if (connects) {
        QCOMPARE(record.connects.at(0).address().toString(), kLampA);
        // The scan stops while connecting; not yet connected.
        QVERIFY(!record.scanning);
        QVERIFY(!_light->isConnected());
    }
}

// A tick leaves a running scan alone; once the scan ends, status goes false and the next tick
// starts a second scan.
void tst_LightController::unmatchedScanRetriedOnNextTick()
{
    QSignalSpy status(_light.get(), &LightController::onStatusChanged);
    _light->start();
    settle();
    QCOMPARE(_link->record().scansStarted, 1);
    QVERIFY(_link->record().scanning);

    // A tick while the scan runs leaves it alone.
    _light->checkStatus();
    QCOMPARE(_link->record().scansStarted, 1);

    status.clear();
    onWorker([&] {
        // Clears the fake's scanning flag first, as if the scan had ended by itself, before the
        // controller hears scanFinished.
        _link->stopScan(); // the scan ends by itself
        emit _link->scanFinished();
    });
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toBool(), false);

    _light->checkStatus();
    settle();
    QCOMPARE(_link->record().scansStarted, 2);
    QVERIFY(_link->record().scanning);
}

// After stop, ticks must neither restart the scan nor attempt a connect.
void tst_LightController::noRescanAfterStop()
{
    _light->start();
    settle();
    _light->stop();
    QVERIFY(!_link->record().scanning);
    for (int i = 0; i < 3; ++i)
        _light->checkStatus();
    settle();
    QCOMPARE(_link->record().scansStarted, 1);
    QVERIFY(!_link->record().scanning);
    QVERIFY(_link->record().connects.isEmpty());
}

// Two rows pass a failure message to linkFailed, one loses an established link, and "stuck" leaves
// the connect attempt unanswered until the tick.
void tst_LightController::lostOrFailedLinkReconnectsOnNextTick_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("service not found") << "BLE Service not found!";
    QTest::newRow("characteristic not found") << "BLE Characteristic not found!";
    QTest::newRow("lost") << "lost";
    QTest::newRow("attempt not finished by the next tick") << "stuck";
}

void tst_LightController::lostOrFailedLinkReconnectsOnNextTick()
{
    QFETCH(QString, event);
    QSignalSpy status(_light.get(), &LightController::onStatusChanged);

    _light->start();
    settle();
    onWorker([&] { emit _link->deviceFound(kName, device(kLampA)); });
    if (event == "lost") {
        onWorker([&] { emit _link->linkReady(); });
        QVERIFY(_light->isConnected());
        onWorker([&] { emit _link->linkLost(); });
    } else if (event != "stuck") {
        onWorker([&] { emit _link->linkFailed(event); });
    }

    // For "stuck" nothing has failed yet, so these checks are skipped; the tick itself must drop
    // the pending link.
    if (event != "stuck") {
        QVERIFY(!_light->isConnected());
        QCOMPARE(_link->record().linksDropped, 1);
        QCOMPARE(status.last().at(0).toBool(), false);
    }
    _light->checkStatus();
    settle();
    const FakeBleLink::Record record = _link->record();
    // In every row exactly one link has been dropped and a second scan is running after the tick.
    QCOMPARE(record.linksDropped, 1);
    QCOMPARE(record.scansStarted, 2);
    QVERIFY(record.scanning);

    // A second full round must connect again, making two connect attempts in total.
    onWorker([&] { emit _link->deviceFound(kName, device(kLampA)); });
    onWorker([&] { emit _link->linkReady(); });
    QVERIFY(_light->isConnected());
    QCOMPARE(_link->record().connects.size(), 2);
    QCOMPARE(status.last().at(0).toBool(), true);
}

// stop drops a live link, and start while connected drops it too and scans again.
void tst_LightController::reconnectAfterStopStartDropsTheOldLink()
{
    QSignalSpy status(_light.get(), &LightController::onStatusChanged);
    connectLamp();
    QCOMPARE(status.last().at(0).toBool(), true);

    _light->stop();
    QCOMPARE(_link->record().linksDropped, 1);
    QCOMPARE(status.last().at(0).toBool(), false);

    // Reconnected, then started again while connected: the live link goes too.
    connectLamp();
    // Reconnecting after stop drops nothing further; only the following start does.
    QCOMPARE(_link->record().linksDropped, 1);
    _light->start();
    settle();
    QCOMPARE(_link->record().linksDropped, 2);
    QVERIFY(!_light->isConnected());
    QVERIFY(_link->record().scanning);
}

// Once a lamp has connected, a later scan accepts only its address: lamp B, despite a matching
// name, is ignored and the scan keeps running.
void tst_LightController::onlyTheFirstLampIsReconnected()
{
    connectLamp(kLampA);
    onWorker([&] { emit _link->linkLost(); });
    _light->checkStatus();
    settle();

    onWorker([&] { emit _link->deviceFound(kName, device(kLampB)); });
    QCOMPARE(_link->record().connects.size(), 1);
    QVERIFY(_link->record().scanning);

    onWorker([&] { emit _link->deviceFound(kName, device(kLampA)); });
    QCOMPARE(_link->record().connects.size(), 2);
    QCOMPARE(_link->record().connects.last().address().toString(), kLampA);
}

// Both matches arrive in one call; the first attempt is kept, the second is ignored, and no link
// is dropped.
void tst_LightController::secondMatchInOneScanKeepsTheFirstAttempt()
{
    _light->start();
    settle();
    onWorker([&] {
        emit _link->deviceFound(kName, device(kLampA));
        emit _link->deviceFound(kName, device(kLampB));
    });
    const FakeBleLink::Record record = _link->record();
    QCOMPARE(record.connects.size(), 1);
    QCOMPARE(record.connects.at(0).address().toString(), kLampA);
    QCOMPARE(record.linksDropped, 0);
}

void tst_LightController::statusTimerDrivesTheRetry()
{
    // A short interval lets the controller's own timer tick instead of checkStatus.
    _light->setStatusInterval(10);
    _light->start();
    settle();
    onWorker([&] {
        _link->stopScan();
        emit _link->scanFinished();
    });
    // QTRY processes events while it polls, for up to 5000 ms, so the timer can fire.
    QTRY_VERIFY_WITH_TIMEOUT(_link->record().scansStarted >= 2, 5000);
}

// Provides main with a non-GUI application object and runs every slot above.
QTEST_GUILESS_MAIN(tst_LightController)
#include "tst_LightController.moc"
