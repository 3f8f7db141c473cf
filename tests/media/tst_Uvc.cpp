/*
 * Drives the uvc facade against a simulated world whose UVC bus logs every control request and can
 * inject faults. init clears the uvc module's cached discovery and installs a fresh world before
 * each test, and cleanup resets again before dropping the world, so no controller or device list
 * carries over between tests. Tests cover device matching by name and location, control records
 * built from GET requests, the order and values of SET requests, and behaviour under failures,
 * auto modes and rediscovery. The anonymous helper decodes logged SET payloads into (selector,
 * value) pairs for comparison.
 */
#include "media/uvc/UVCController.h"
#include "media/uvc/UVCValue.h"
#include "media/uvc/Uvc.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/UvcBus.h"
#include "platform/sim/World.h"

#include <QtTest>

using platform::sim::UvcBus;
namespace t = uvc::transport;
using Writes = QList<QPair<int, qint64>>;

namespace {

// The SET requests in the log, as (selector, value) pairs.
Writes setRequests(const UvcBus& bus)
{
    Writes list;
    for (const auto& r : bus.requests()) {
        if (r.setup.bRequest != t::kSetCur)
            continue;
        // Payloads are little-endian, so bytes are folded from last to first: [0xC0, 0xFF] gives
        // 0xFFC0.
        qint64 v = 0;
        for (int i = r.data.size() - 1; i >= 0; --i)
            v = (v << 8) | quint8(r.data[i]);
        // Only two-byte payloads are sign-extended: 0xFFC0 - 0x10000 = -64, the clamped brightness
        // expected below. One- and four-byte payloads stay unsigned.
        if (r.data.size() == 2 && (v & 0x8000))
            v -= 0x10000;
        // The control selector is the high byte of wValue in a UVC control request.
        list.append({r.setup.wValue >> 8, v});
    }
    return list;
}

} // namespace

class TestUvc : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listsTheCamera();
    void deviceMatch_data();
    void deviceMatch();
    void controlRecords_data();
    void controlRecords();
    void noRangeGivesZeros();
    void failedReadGivesNoRecord();
    void writes_data();
    void writes();
    void writeFailures();
    void setAutoAndListControls();
    void multiFieldValues();
    void resetRediscoversAndCloses();
    void emptyDiscoveryIsNotCached();

private:
    std::shared_ptr<platform::sim::World> _world;
    std::shared_ptr<UvcBus> _bus;
    // Identifies the simulated camera by name and location id; the matching tests show that these
    // two decide the match.
    uvc::Device _camera;
};

void TestUvc::init()
{
    // Discovery is cached inside the uvc module, so it must be cleared before the new world is
    // installed.
    uvc::reset();
    _world = platform::sim::World::install();
    _bus = _world->uvcBus;
    _camera = {UvcBus::kCameraName, platform::sim::PictureControls::kLocationId, 0, 0};
}

void TestUvc::cleanup()
{
    // Runs while the bus still exists, since reset closes devices opened on that bus.
    uvc::reset();
    _bus.reset();
    _world.reset();
}

void TestUvc::listsTheCamera()
{
    const auto devices = uvc::listDevices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].name, QStringLiteral("Tessary Camera Pro"));
    QCOMPARE(devices[0].locationId, platform::sim::PictureControls::kLocationId);
    QCOMPARE(devices[0].vendorId, UvcBus::kVendorId);
    QCOMPARE(devices[0].productId, UvcBus::kProductId);
    QCOMPARE(uvc::controls::names::zoom, QStringLiteral("zoom-abs"));
    QCOMPARE(uvc::controls::names::exposureMode, QStringLiteral("auto-exposure-mode"));
}

void TestUvc::deviceMatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("locationId");
    QTest::addColumn<bool>("found");

    QTest::newRow("exact") << QStringLiteral("Tessary Camera Pro") << platform::sim::PictureControls::kLocationId << true;
    // Names match without regard to case, while the location id must match exactly and a shorter
    // name is not enough.
    QTest::newRow("other case") << QStringLiteral("TESSARY camera pro") << platform::sim::PictureControls::kLocationId << true;
    QTest::newRow("other location") << QStringLiteral("Tessary Camera Pro") << quint32(0x81200000) << false;
    QTest::newRow("other name") << QStringLiteral("Tessary Camera") << platform::sim::PictureControls::kLocationId << false;
}

void TestUvc::deviceMatch()
{
    QFETCH(QString, name);
    QFETCH(quint32, locationId);
    QFETCH(bool, found);
    const uvc::Device device{name, locationId, 0, 0};
    QCOMPARE(uvc::getControl(device, uvc::controls::names::brightness).has_value(), found);
    // Without a matched device, both reading and writing fail.
    QCOMPARE(uvc::setControl(device, uvc::controls::names::brightness, 5, false), found);
}

void TestUvc::controlRecords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("autoName");
    QTest::addColumn<QList<long>>("numbers"); // min, max, step, default, value
    // -1 means the record carries no auto state.
    QTest::addColumn<int>("autoMode"); // -1 empty, 0 false, 1 true

    QTest::newRow("brightness") << uvc::controls::names::brightness << QString() << QList<long>{-64, 64, 1, 0, 0} << -1;
    QTest::newRow("focus with auto-focus") << uvc::controls::names::focus << uvc::controls::names::autoFocus << QList<long>{0, 1023, 1, 0, 0} << 1;
    QTest::newRow("focus without") << uvc::controls::names::focus << QString() << QList<long>{0, 1023, 1, 0, 0} << -1;
    // White balance reports its auto state even with no auto name passed.
    QTest::newRow("white balance") << uvc::controls::names::whiteBalance << QString() << QList<long>{2800, 6500, 1, 4600, 4600} << 1;
    // Even with the auto-contrast request stalled, a record is returned, with no auto state.
    QTest::newRow("contrast: auto-contrast stalls") << uvc::controls::names::contrast << QString() << QList<long>{0, 95, 1, 32, 32} << -1;
    QTest::newRow("exposure time") << uvc::controls::names::exposureTime << QString() << QList<long>{3, 2041, 1, 166, 166} << -1;
    // Min and max read as zero, as when a range request fails, while step, default and value still
    // come back.
    QTest::newRow("exposure mode has no range") << uvc::controls::names::exposureMode << QString() << QList<long>{0, 0, 9, 8, 8} << -1;
    QTest::newRow("power line") << uvc::controls::names::powerLine << QString() << QList<long>{0, 2, 1, 0, 0} << -1;
}

void TestUvc::controlRecords()
{
    QFETCH(QString, name);
    QFETCH(QString, autoName);
    QFETCH(QList<long>, numbers);
    QFETCH(int, autoMode);
    const auto c = uvc::getControl(_camera, name, autoName);
    QVERIFY(c);
    QCOMPARE(c->name, name);
    QCOMPARE((QList<long>{c->min, c->max, c->step, c->defaultValue, c->value}), numbers);
    QCOMPARE(c->autoMode.has_value(), autoMode >= 0);
    if (autoMode >= 0)
        QCOMPARE(*c->autoMode, autoMode == 1);
    // A name not in the control table yields no record.
    QVERIFY(!uvc::getControl(_camera, QStringLiteral("hue")));
}

void TestUvc::noRangeGivesZeros()
{
    UvcBus::Fault fault;
    fault.request = t::kGetMin;
    // Only GET_MIN fails, yet min and max both come back zero while the default is still read.
    _bus->addFault(fault);
    const auto c = uvc::getControl(_camera, uvc::controls::names::saturation);
    QVERIFY(c);
    QCOMPARE(c->min, 0L);
    QCOMPARE(c->max, 0L);
    QCOMPARE(c->defaultValue, 52L);
}

void TestUvc::failedReadGivesNoRecord()
{
    QVERIFY(uvc::setControl(_camera, uvc::controls::names::brightness, 20, false));
    UvcBus::Fault fault;
    fault.request = t::kGetCur;
    // A count of 1 makes the fault fire once, so the second read succeeds.
    fault.count = 1;
    _bus->addFault(fault);
    // A failed current-value read gives no record at all rather than a zero value.
    QVERIFY(!uvc::getControl(_camera, uvc::controls::names::brightness));
    const auto c = uvc::getControl(_camera, uvc::controls::names::brightness);
    QVERIFY(c);
    QCOMPARE(c->value, 20L);
}

void TestUvc::writes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<long>("value");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<QString>("autoName");
    QTest::addColumn<Writes>("expected"); // (selector, value) written, in order

    using W = Writes;
    // With auto requested and no auto control tied to brightness, nothing is written, yet the call
    // still reports success.
    QTest::newRow("brightness, auto: nothing") << uvc::controls::names::brightness << 10L << true << QString() << W{};
    QTest::newRow("brightness") << uvc::controls::names::brightness << 10L << false << QString() << W{{0x02, 10}};
    // Out-of-range values are clamped to the control's range: -500 becomes the minimum -64, and
    // zoom's 500 becomes its maximum 60.
    QTest::newRow("brightness clamped") << uvc::controls::names::brightness << -500L << false << QString() << W{{0x02, -64}};
    // Manual mode first turns auto off on 0x0B and only then writes the value on 0x0A; auto mode
    // writes only the auto selector and ignores the value.
    QTest::newRow("white balance manual") << uvc::controls::names::whiteBalance << 5000L << false << QString() << W{{0x0B, 0}, {0x0A, 5000}};
    QTest::newRow("white balance auto") << uvc::controls::names::whiteBalance << 5000L << true << QString() << W{{0x0B, 1}};
    // Focus is paired with its auto control only when the auto name is passed.
    QTest::newRow("focus manual") << uvc::controls::names::focus << 100L << false << uvc::controls::names::autoFocus << W{{0x08, 0}, {0x06, 100}};
    QTest::newRow("focus auto") << uvc::controls::names::focus << 100L << true << uvc::controls::names::autoFocus << W{{0x08, 1}};
    QTest::newRow("zoom above max") << uvc::controls::names::zoom << 500L << false << QString() << W{{0x0B, 60}};
}

void TestUvc::writes()
{
    QFETCH(QString, name);
    QFETCH(long, value);
    QFETCH(bool, autoMode);
    QFETCH(QString, autoName);
    QFETCH(Writes, expected);
    QVERIFY(uvc::getControl(_camera, name, autoName)); // discovery and ranges out of the way
    // Cleared after the priming read, so the log holds only the requests made by setControl.
    _bus->clearRequests();
    QVERIFY(uvc::setControl(_camera, name, value, autoMode, autoName));
    QCOMPARE(setRequests(*_bus), expected);
}

void TestUvc::writeFailures()
{
    QVERIFY(uvc::getControl(_camera, uvc::controls::names::whiteBalance));
    _bus->clearRequests();
    UvcBus::Fault fault;
    fault.request = t::kSetCur;
    // Fails the first write to the auto white-balance selector only.
    fault.selector = 0x0B;
    fault.count = 1;
    _bus->addFault(fault);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unable to write new value to control \"auto-white-balance-temp\" false")));
    QVERIFY(!uvc::setControl(_camera, uvc::controls::names::whiteBalance, 5000, false));
    // The failed auto-off write stops setControl before the value write, so the device keeps its
    // default 4600.
    QCOMPARE(setRequests(*_bus), (Writes{{0x0B, 0}}));
    QCOMPARE(_world->pictureControls->whiteBalance.load(), 4600);

    // While automatic white balance is on, the device refuses the value.
    _bus->clearRequests();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unable to write new value to control \"white-balance-temp\" 5000")));
    QVERIFY(!uvc::setLongValue(uvc::UVCController::uvcControllers(*_bus).front().get(), uvc::controls::names::whiteBalance, 5000));
    // The fault is spent, so this call turns auto off first and the value then lands.
    QVERIFY(uvc::setControl(_camera, uvc::controls::names::whiteBalance, 5000, false));
    QCOMPARE(_world->pictureControls->whiteBalance.load(), 5000);
    // An unknown control name makes setControl fail.
    QVERIFY(!uvc::setControl(_camera, QStringLiteral("hue"), 1, false));
}

void TestUvc::setAutoAndListControls()
{
    const auto all = uvc::UVCController::uvcControllers(*_bus);
    uvc::UVCController* c = all.front().get();
    // A control with no auto partner gives an empty result; white balance reports success and
    // leaves the device's auto selector at 0.
    QCOMPARE(uvc::setAuto(c, uvc::controls::names::brightness, true), std::optional<bool>());
    QCOMPARE(uvc::setAuto(c, uvc::controls::names::whiteBalance, false), std::optional<bool>(true));
    QCOMPARE(_bus->currentValue(UvcBus::kCameraKey, 2, 0x0B), std::optional<qint64>(0));

    const auto list = uvc::listControls(c);
    QStringList names;
    for (const auto& control : list)
        names << control.name;
    names.sort();
    QCOMPARE(names, (QStringList{"backlight-compensation", "brightness", "contrast", "exposure-time-abs", "focus-abs",
                        "power-line-frequency", "saturation", "sharpness", "white-balance-temp", "zoom-abs"}));
    for (const auto& control : list)
        QCOMPARE(control.autoMode.has_value(), control.name == QLatin1String("white-balance-temp"));
    // No result is checked; the call only has to complete.
    uvc::listSettings(_camera);
}

void TestUvc::multiFieldValues()
{
    uvc::UVCValue zoom(uvc::uvcControlType(uvc::uvcControlIndexForString("zoom-rel")));
    QTest::ignoreMessage(QtWarningMsg, "Unsupported value type with field count > 1");
    // A type with more than one field is refused by both conversions, with a warning each time.
    QCOMPARE(uvc::valueFrom(&zoom), 0L);
    QTest::ignoreMessage(QtWarningMsg, "Unsupported value type with field count > 1");
    QCOMPARE(uvc::boolValueFrom(&zoom), std::optional<bool>());
    uvc::UVCValue flag(uvc::uvcControlType(uvc::uvcControlIndexForString("auto-focus")));
    QTest::ignoreMessage(QtWarningMsg, "Failed to convert value to long:  \"false\"");
    // A boolean field cannot be read as a long and gives 0 with a warning, while the boolean
    // reader gives false.
    QCOMPARE(uvc::valueFrom(&flag), 0L);
    QCOMPARE(uvc::boolValueFrom(&flag), std::optional<bool>(false));
    // A null value gives 0 and an empty optional.
    QCOMPARE(uvc::valueFrom(nullptr), 0L);
    QCOMPARE(uvc::boolValueFrom(nullptr), std::optional<bool>());
}

void TestUvc::resetRediscoversAndCloses()
{
    QVERIFY(uvc::getControl(_camera, uvc::controls::names::brightness));
    // The first control access opens the camera once.
    QCOMPARE(_bus->openCount(), 1);
    t::DeviceInfo second;
    second.name = QStringLiteral("Second Camera");
    second.key = QStringLiteral("second");
    second.locationId = 0x81200000;
    second.videoControlInterface = 0;
    second.classDescriptors = UvcBus::typicalDescriptors();
    _bus->addDevice(second);
    // The second device is added after discovery was cached, so it stays hidden until reset.
    QCOMPARE(uvc::listDevices().size(), 1); // not seen until the next reset
    uvc::reset();
    // Reset closes the one open device and clears the cache, so the next listing finds both.
    QCOMPARE(_bus->closeCount(), 1);
    QCOMPARE(uvc::listDevices().size(), 2);
    QVERIFY(uvc::setControl({QStringLiteral("second camera"), 0x81200000, 0, 0}, uvc::controls::names::brightness, 7, false));
    QCOMPARE(_bus->currentValue(QStringLiteral("second"), 2, 0x02), std::optional<qint64>(7));
    // The write reaches only the second device's key; the first camera's simulated brightness
    // stays at 0.
    QCOMPARE(_world->pictureControls->brightness.load(), 0);
}

void TestUvc::emptyDiscoveryIsNotCached()
{
    _bus->setConnected(UvcBus::kCameraKey, false);
    // An empty discovery result is not kept, so reconnecting is seen without a reset, unlike the
    // added device above.
    QVERIFY(uvc::listDevices().isEmpty());
    QVERIFY(!uvc::getControl(_camera, uvc::controls::names::brightness));
    _bus->setConnected(UvcBus::kCameraKey, true);
    QCOMPARE(uvc::listDevices().size(), 1);
}

QTEST_GUILESS_MAIN(TestUvc)
#include "tst_Uvc.moc"
