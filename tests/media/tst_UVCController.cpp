/*
 * Checks UVCController against a simulated USB bus that holds one camera. Each test installs a
 * fresh simulated world whose bus can be given hand-built descriptor blocks, faults, open results
 * and disconnects. The tests cover discovery, the walk over class-specific descriptors that yields
 * the UVC version, unit IDs and control bitmaps, and which controls count as available. They also
 * cover the control requests that a lookup sends and their logged setup fields, clamping and
 * writing of values, caching of failures, opening and closing the interface, and a bounded request
 * log. The helpers at the top build the descriptor bytes that the walk parses.
 */
#include "media/uvc/UVCControl.h"
#include "media/uvc/UVCController.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/UvcBus.h"
#include "platform/sim/World.h"

#include <QtTest>

using namespace uvc;
using platform::sim::UvcBus;
namespace t = uvc::transport;

namespace {

// Each int is truncated to one byte, so callers pass values from 0 to 255.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Builds a 13-byte header; the version and the total length are each stored low byte first, so
// 0x0150 becomes 0x50, 0x01.
QByteArray header(int totalLength, int version = 0x0150)
{
    return bytes({13, 0x24, 0x01, version & 0xFF, version >> 8, totalLength & 0xFF, totalLength >> 8, 0, 0, 0, 0, 1, 1});
}

// The length byte counts the 15 fixed bytes plus the bitmap, and the bitmap's size sits in the
// last fixed byte; with kTerminalBits the descriptor is 18 bytes long.
QByteArray cameraTerminal(int id, const QByteArray& bitmap, int terminalType = 0x0201)
{
    return bytes({15 + int(bitmap.size()), 0x24, 0x02, id, terminalType & 0xFF, terminalType >> 8, 0, 0, 0, 0, 0, 0, 0, 0,
               int(bitmap.size())})
        + bitmap;
}

// The bitmap's size sits at offset 7, and two bytes follow the bitmap; with kUnitBits the
// descriptor is 13 bytes long.
QByteArray processingUnit(int id, const QByteArray& bitmap)
{
    return bytes({10 + int(bitmap.size()), 0x24, 0x05, id, 1, 0, 0, int(bitmap.size())}) + bitmap + bytes({0, 0});
}

// A class-specific block: a header whose total length covers `body`, then `body`.
QByteArray block(const QByteArray& body, int extraLength = 0)
{
    // extraLength lets a header claim more bytes than follow it; block(typical, 200) claims 200
    // bytes past the end.
    return header(13 + int(body.size()) + extraLength) + body;
}

const QByteArray kTerminalBits = bytes({0x2A, 0x02, 0x02});
const QByteArray kUnitBits = bytes({0x5B, 0x15, 0x04});

} // namespace

class TestUVCController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void discoversTheSimulatedCamera();
    void deviceWithoutVideoControlHasNoController();
    void descriptorWalk_data();
    void descriptorWalk();
    void availability_data();
    void availability();
    void unitIdsAddressRequests();
    void controlRangeAndValues();
    void getInfoFailureIsCached();
    void rangeNeedsBothMinimumAndMaximum();
    void failedRequests_data();
    void failedRequests();
    void openResults_data();
    void openResults();
    void automaticModeLocksTheValue();
    void descriptions();
    void mangledDescriptorsStayInBounds();
    void requestLogKeepsTheLatest();

private:
    // A new world is installed for each test in init() and dropped in cleanup(), so faults,
    // descriptors and the request log never carry over between tests.
    std::shared_ptr<platform::sim::World> _world;
    std::shared_ptr<UvcBus> _bus;

    std::shared_ptr<UVCController> camera()
    {
        // Every test reaches the camera by its simulated location, so it finds the same device
        // whatever other devices have been added.
        return UVCController::uvcControllerWithLocationId(*_bus, platform::sim::PictureControls::kLocationId);
    }
};

void TestUVCController::init()
{
    _world = platform::sim::World::install();
    _bus = _world->uvcBus;
}

void TestUVCController::cleanup()
{
    // The bus is released before the world it was taken from.
    _bus.reset();
    _world.reset();
}

void TestUVCController::discoversTheSimulatedCamera()
{
    const auto all = UVCController::uvcControllers(*_bus);
    QCOMPARE(all.size(), size_t(1));
    const auto& c = all.front();
    QCOMPARE(c->deviceName(), QStringLiteral("Tessary Camera Pro"));
    QCOMPARE(c->locationId(), platform::sim::PictureControls::kLocationId);
    QCOMPARE(c->vendorId(), UvcBus::kVendorId);
    QCOMPARE(c->productId(), UvcBus::kProductId);
    QCOMPARE(c->uvcVersion(), quint16(0x0150));
    QCOMPARE(c->videoInterfaceIndex(), quint8(0));
    QCOMPARE(c->terminalControlsAvailable().value_or("none"), kTerminalBits);
    QCOMPARE(c->processingUnitControlsAvailable().value_or("none"), kUnitBits);
    // Discovery reads only descriptors; the bus logs no request until a control is queried.
    QVERIFY(!c->isInterfaceOpen()); // opened by the first request
    QVERIFY(_bus->requests().isEmpty());

    QVERIFY(UVCController::uvcControllerWithVendorId(*_bus, UvcBus::kVendorId, UvcBus::kProductId));
    // A wrong product ID, or a location that matches no device, yields no controller.
    QVERIFY(!UVCController::uvcControllerWithVendorId(*_bus, UvcBus::kVendorId, 0x1234));
    QVERIFY(!UVCController::uvcControllerWithLocationId(*_bus, 0x81200000));
}

void TestUVCController::deviceWithoutVideoControlHasNoController()
{
    // The hub gets a name, key and location but no descriptors, so it appears as a device yet
    // yields no controller.
    t::DeviceInfo hub;
    hub.name = QStringLiteral("Hub");
    hub.key = QStringLiteral("hub");
    hub.locationId = 0x81000000;
    _bus->addDevice(hub);
    QCOMPARE(_bus->devices().size(), 2);
    QCOMPARE(UVCController::uvcControllers(*_bus).size(), size_t(1));
    // A disconnected camera drops out of discovery, leaving an empty list.
    _bus->setConnected(UvcBus::kCameraKey, false);
    QVERIFY(UVCController::uvcControllers(*_bus).empty());
}

void TestUVCController::descriptorWalk_data()
{
    QTest::addColumn<QByteArray>("descriptors");
    QTest::addColumn<int>("version");
    // Unit IDs fall back to 1 and 2 when no terminal or unit is parsed, as the rows without a
    // header show.
    QTest::addColumn<QByteArray>("terminalBits"); // "none": no bitmap
    QTest::addColumn<QByteArray>("unitBits");
    QTest::addColumn<int>("terminalId");
    QTest::addColumn<int>("unitId");

    const QByteArray none("none");
    const QByteArray otherBits = bytes({0x01, 0x00});
    const QByteArray typical = cameraTerminal(1, kTerminalBits) + processingUnit(2, kUnitBits);
    const QByteArray endpoint = bytes({7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06});

    // The typical block gives terminal ID 1 and unit ID 2, the same values as the fallback, so the
    // rows that change only the bitmaps can still expect 1 and 2.
    QTest::newRow("typical camera") << UvcBus::typicalDescriptors() << 0x0150 << kTerminalBits << kUnitBits << 1 << 2;
    QTest::newRow("own unit ids") << block(cameraTerminal(4, kTerminalBits) + processingUnit(3, kUnitBits)) << 0x0150 << kTerminalBits << kUnitBits << 4 << 3;
    // A descriptor placed before the header is skipped rather than ending the walk.
    QTest::newRow("endpoint before the header") << endpoint + block(typical, 0) << 0x0150 << kTerminalBits << kUnitBits << 1 << 2;
    QTest::newRow("UVC 1.0") << header(13 + int(typical.size()), 0x0100) + typical << 0x0100 << kTerminalBits << kUnitBits << 1 << 2;
    // The 0-byte length stops the walk, so the terminal is read but the unit after it is not.
    QTest::newRow("zero length ends the walk") << block(cameraTerminal(1, kTerminalBits) + bytes({0, 0x24, 0x05}) + processingUnit(2, kUnitBits)) << 0x0150 << kTerminalBits << none << 1 << 2;
    // When several terminals or units appear, the last one parsed wins, giving IDs 6 and 5 and the
    // later bitmaps.
    QTest::newRow("later replaces earlier") << block(processingUnit(2, otherBits) + cameraTerminal(1, otherBits) + processingUnit(5, kUnitBits) + cameraTerminal(6, kTerminalBits)) << 0x0150 << kTerminalBits << kUnitBits << 6 << 5;
    // Without a header first, nothing is parsed and the version stays 0.
    QTest::newRow("no header first") << cameraTerminal(1, kTerminalBits) + processingUnit(2, kUnitBits) << 0 << none << none << 1 << 2;
    QTest::newRow("no class-specific descriptor") << endpoint << 0 << none << none << 1 << 2;
    QTest::newRow("nothing") << QByteArray() << 0 << none << none << 1 << 2;
    // The cut keeps the 13-byte header, the 18-byte terminal and 6 bytes of the unit, which ends
    // before the unit's bitmap, so the unit is dropped.
    QTest::newRow("truncated unit") << block(typical).left(13 + 18 + 6) << 0x0150 << kTerminalBits << none << 1 << 2;
    // A total length beyond the data is bounded by the bytes actually present, so the whole block
    // still parses.
    QTest::newRow("total length beyond the bytes") << block(typical, 200) << 0x0150 << kTerminalBits << kUnitBits << 1 << 2;
    // The header's total of 13 + 18 covers only the terminal, so the unit is outside the block.
    QTest::newRow("total length ends before the unit") << header(13 + 18) + typical << 0x0150 << kTerminalBits << none << 1 << 2;
    QTest::newRow("descriptors after the block are not read") << block(cameraTerminal(1, kTerminalBits)) + processingUnit(2, kUnitBits) << 0x0150 << kTerminalBits << none << 1 << 2;
    // An input terminal whose type is not 0x0201 contributes no bitmap, while the camera terminal
    // after it still does.
    QTest::newRow("non-camera input terminal") << block(bytes({8, 0x24, 0x02, 7, 0x01, 0x04, 0, 0}) + cameraTerminal(1, kTerminalBits)) << 0x0150 << kTerminalBits << none << 1 << 2;
    // The unit claims a 3-byte bitmap inside a 9-byte descriptor that holds only one bitmap byte,
    // so its bitmap is rejected.
    QTest::newRow("control size beyond the descriptor") << block(bytes({9, 0x24, 0x05, 2, 1, 0, 0, 3, 0x5B}) + cameraTerminal(1, kTerminalBits)) << 0x0150 << kTerminalBits << none << 1 << 2;
    // A bitmap size of 0 gives no bitmap, not an empty one.
    QTest::newRow("zero control size") << block(cameraTerminal(1, QByteArray()) + processingUnit(2, QByteArray())) << 0x0150 << none << none << 1 << 2;
    // A header whose length byte is below 13 does not count as a header.
    QTest::newRow("short header") << bytes({5, 0x24, 0x01, 0x50, 0x01}) + typical << 0 << none << none << 1 << 2;
    // A length below 3 ends the walk right after the header, yet the version from the header is
    // kept.
    QTest::newRow("length below three") << block(bytes({2, 0x24}) + typical) << 0x0150 << none << none << 1 << 2;
}

void TestUVCController::descriptorWalk()
{
    QFETCH(QByteArray, descriptors);
    QFETCH(int, version);
    QFETCH(QByteArray, terminalBits);
    QFETCH(QByteArray, unitBits);
    QFETCH(int, terminalId);
    QFETCH(int, unitId);

    _bus->setDescriptors(UvcBus::kCameraKey, descriptors);
    const auto c = camera();
    QVERIFY(c);
    QCOMPARE(int(c->uvcVersion()), version);
    QCOMPARE(c->terminalControlsAvailable().value_or("none"), terminalBits);
    QCOMPARE(c->processingUnitControlsAvailable().value_or("none"), unitBits);
    QCOMPARE(int(c->unitId(kUVCInputTerminalIdKey)), terminalId);
    QCOMPARE(int(c->unitId(kUVCProcessingUnitIdKey)), unitId);
}

void TestUVCController::availability_data()
{
    QTest::addColumn<QByteArray>("descriptors");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("notAvailable");
    QTest::addColumn<bool>("exists");

    const QByteArray typical = UvcBus::typicalDescriptors();
    const QByteArray onlyTerminal = block(cameraTerminal(1, kTerminalBits));
    const QByteArray shortBitmap = block(cameraTerminal(1, bytes({0x2A})) + processingUnit(2, bytes({0x5B})));

    QTest::newRow("brightness") << typical << QStringLiteral("brightness") << false << true;
    QTest::newRow("hue: bit clear") << typical << QStringLiteral("hue") << true << false;
    QTest::newRow("focus-abs") << typical << QStringLiteral("focus-abs") << false << true;
    QTest::newRow("auto-focus: bit 17") << typical << QStringLiteral("auto-focus") << false << true;
    QTest::newRow("privacy: bit clear") << typical << QStringLiteral("privacy") << true << false;
    // The bitmap announces this control, but the simulated device stalls its GET_INFO, so no
    // control object is made.
    QTest::newRow("auto-contrast: announced, GET_INFO stalls") << typical << QStringLiteral("auto-contrast") << false << false;
    // Names are matched exactly, so a capitalised name is unknown.
    QTest::newRow("unknown name") << typical << QStringLiteral("Brightness") << true << false;
    // With no unit bitmap a control is not ruled out; whether it exists depends on the GET_INFO
    // answer.
    QTest::newRow("no unit bitmap: assumed available") << onlyTerminal << QStringLiteral("brightness") << false << true;
    QTest::newRow("no unit bitmap: GET_INFO decides") << onlyTerminal << QStringLiteral("hue") << false << false;
    // The control's bit lies past the one-byte bitmap and so counts as not available.
    QTest::newRow("bit beyond the bitmap") << shortBitmap << QStringLiteral("zoom-abs") << true << false;
    QTest::newRow("bit inside a short bitmap") << shortBitmap << QStringLiteral("exposure-time-abs") << false << true;
}

void TestUVCController::availability()
{
    QFETCH(QByteArray, descriptors);
    QFETCH(QString, name);
    QFETCH(bool, notAvailable);
    QFETCH(bool, exists);

    _bus->setDescriptors(UvcBus::kCameraKey, descriptors);
    const auto c = camera();
    QCOMPARE(c->controlIsNotAvailable(name), notAvailable);
    QCOMPARE(c->controlWithName(name) != nullptr, exists);
    // A control ruled out by the bitmap or by its name must not cost any request on the bus.
    if (notAvailable)
        QVERIFY(_bus->requests().isEmpty());
}

void TestUVCController::unitIdsAddressRequests()
{
    // The camera is moved to terminal ID 1 and unit ID 3, both in the descriptors and in the
    // simulated device, so each request must carry the parsed ID.
    _bus->setDescriptors(UvcBus::kCameraKey, UvcBus::typicalDescriptors(1, 3));
    _bus->setUnitIds(UvcBus::kCameraKey, 1, 3);
    const auto c = camera();
    QVERIFY(c->controlWithName(QStringLiteral("brightness")));
    QVERIFY(c->controlWithName(QStringLiteral("zoom-abs")));
    const auto log = _bus->requests();
    QVERIFY(!log.isEmpty());
    for (const auto& r : log) {
        // The high byte of wValue holds the control selector, and the high byte of wIndex holds
        // the unit or terminal ID.
        const bool brightness = (r.setup.wValue >> 8) == 0x02 && (r.setup.wIndex >> 8) == 3;
        const bool zoom = (r.setup.wValue >> 8) == 0x0B && (r.setup.wIndex >> 8) == 1;
        QVERIFY2(brightness || zoom, qPrintable(QString::number(r.setup.wIndex, 16)));
        QCOMPARE(r.status, t::Status::Ok);
        QCOMPARE(r.setup.bmRequestType, t::kRequestTypeGet);
    }
    // GET_INFO, then MIN, MAX, RES and DEF.
    QCOMPARE(log.size(), 10);
    // Each lookup sends GET_INFO, then MIN, MAX, RES and DEF; brightness fills entries 0 to 4 and
    // zoom-abs entries 5 to 9.
    QCOMPARE(log[0].setup.bRequest, t::kGetInfo);
    // GET_INFO reads one byte, while brightness values are two bytes wide, as the GET_MIN length
    // shows.
    QCOMPARE(log[0].setup.wLength, quint16(1));
    QCOMPARE(log[0].setup.wIndex, quint16(0x0300));
    QCOMPARE(log[1].setup.bRequest, t::kGetMin);
    QCOMPARE(log[1].setup.wLength, quint16(2));
    QCOMPARE(log[5].setup.wIndex, quint16(0x0100));
    QCOMPARE(log[5].setup.wValue, quint16(0x0B00));
}

void TestUVCController::controlRangeAndValues()
{
    const auto c = camera();
    UVCControl* brightness = c->controlWithName(QStringLiteral("brightness"));
    QVERIFY(brightness);
    QCOMPARE(brightness->controlName(), QStringLiteral("brightness"));
    QVERIFY(brightness->supportsGetValue() && brightness->supportsSetValue());
    QVERIFY(brightness->hasRange() && brightness->hasStepSize() && brightness->hasDefaultValue());
    QCOMPARE(brightness->minimum()->stringValue().value(), std::string("-64"));
    QCOMPARE(brightness->maximum()->stringValue().value(), std::string("64"));
    QCOMPARE(brightness->stepSize()->stringValue().value(), std::string("1"));
    QCOMPARE(brightness->defaultValue()->stringValue().value(), std::string("0"));
    // A second lookup returns the same cached control object.
    QCOMPARE(c->controlWithName(QStringLiteral("brightness")), brightness);

    _bus->clearRequests();
    // -100 is below the minimum of -64, so it is clamped; -64 is 0xFFC0, sent low byte first as C0
    // FF.
    QVERIFY(brightness->setCurrentValueFromCString("-100", 1));
    QVERIFY(brightness->writeFromCurrentValue());
    QCOMPARE(_world->pictureControls->brightness.load(), -64);
    const auto set = _bus->requests().last();
    QCOMPARE(set.setup.bmRequestType, t::kRequestTypeSet);
    QCOMPARE(set.setup.bRequest, t::kSetCur);
    QCOMPARE(set.setup.wValue, quint16(0x0200));
    QCOMPARE(set.setup.wIndex, quint16(0x0200));
    QCOMPARE(set.data, bytes({0xC0, 0xFF}));
    QCOMPARE(brightness->currentValue()->stringValue().value(), std::string("-64"));

    QVERIFY(brightness->resetToDefaultValue());
    QCOMPARE(_world->pictureControls->brightness.load(), 0);

    UVCControl* mode = c->controlWithName(QStringLiteral("auto-exposure-mode"));
    QVERIFY(mode);
    // This control has no range, and its RES value 9 serves as a bit mask, as
    // automaticModeLocksTheValue shows.
    QVERIFY(!mode->hasRange());
    QCOMPARE(mode->stepSize()->stringValue().value(), std::string("9"));
    QCOMPARE(mode->defaultValue()->stringValue().value(), std::string("8"));
    UVCControl* autoFocus = c->controlWithName(QStringLiteral("auto-focus"));
    QVERIFY(!autoFocus->hasRange() && !autoFocus->hasStepSize() && autoFocus->hasDefaultValue());
    QCOMPARE(autoFocus->currentValue()->stringValue().value(), std::string("true"));

    // The summary starts with the name and type and ends with the current value, which is 0 after
    // the reset above.
    const std::string summary = brightness->summaryString();
    QVERIFY2(summary.find("brightness {\n  type-description: {\n    single value, signed 16-bit integer\n  },\n  minimum: -64") == 0, summary.c_str());
    QVERIFY2(summary.find("\n  current-value: 0\n}") != std::string::npos, summary.c_str());
}

void TestUVCController::getInfoFailureIsCached()
{
    const auto c = camera();
    // Only the first request fails, so a retry would succeed; the later null result shows the
    // failure was remembered.
    _bus->failNext(1);
    QVERIFY(!c->controlWithName(QStringLiteral("brightness")));
    QCOMPARE(_bus->requests().size(), 1);
    QVERIFY(!c->controlWithName(QStringLiteral("brightness")));
    // Hue is ruled out by its bitmap bit, and auto-contrast's GET_INFO stalls; asking for
    // auto-contrast again must send nothing new.
    QVERIFY(!c->controlWithName(QStringLiteral("hue")));
    QVERIFY(!c->controlWithName(QStringLiteral("auto-contrast")));
    const int sent = int(_bus->requests().size());
    QVERIFY(!c->controlWithName(QStringLiteral("auto-contrast")));
    QCOMPARE(_bus->requests().size(), sent);
}

void TestUVCController::rangeNeedsBothMinimumAndMaximum()
{
    // One fault makes GET_MAX fail for selector 0x02 (brightness); the other makes GET_RES fail
    // for selector 0x03 (contrast).
    UvcBus::Fault fault;
    fault.request = t::kGetMax;
    fault.selector = 0x02;
    _bus->addFault(fault);
    fault.request = t::kGetRes;
    fault.selector = 0x03;
    _bus->addFault(fault);
    const auto c = camera();
    UVCControl* brightness = c->controlWithName(QStringLiteral("brightness"));
    QVERIFY(brightness);
    QVERIFY(!brightness->hasRange());
    // A failed GET_MAX drops the minimum as well, because a range needs both ends; the step and
    // the default are still read.
    QVERIFY(!brightness->minimum() && !brightness->maximum());
    QVERIFY(brightness->stepSize() && brightness->defaultValue());
    UVCControl* contrast = c->controlWithName(QStringLiteral("contrast"));
    // Contrast keeps its range but has no step size.
    QVERIFY(contrast->hasRange() && !contrast->hasStepSize() && !contrast->stepSize());
    // Without a range a value is written as given; the device refuses it.
    QVERIFY(brightness->setCurrentValueFromCString("100", 1));
    QVERIFY(!brightness->writeFromCurrentValue());
}

void TestUVCController::failedRequests_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("shortTransfer");

    QTest::newRow("stall") << int(t::Status::Stall) << false;
    QTest::newRow("timeout") << int(t::Status::Timeout) << false;
    QTest::newRow("busy") << int(t::Status::Busy) << false;
    QTest::newRow("short read") << int(t::Status::Ok) << true;
}

void TestUVCController::failedRequests()
{
    QFETCH(int, status);
    QFETCH(bool, shortTransfer);
    const auto c = camera();
    UVCControl* contrast = c->controlWithName(QStringLiteral("contrast"));
    QVERIFY(contrast);
    UvcBus::Fault fault;
    // The fault fails only the next request, so the first read returns nothing and the second
    // returns the device's value, 32.
    fault.status = t::Status(status);
    fault.shortTransfer = shortTransfer;
    fault.count = 1;
    _bus->addFault(fault);
    QVERIFY(!contrast->currentValue());
    QCOMPARE(contrast->currentValue()->stringValue().value(), std::string("32"));

    _bus->setConnected(UvcBus::kCameraKey, false);
    QVERIFY(!contrast->currentValue());
    // After a disconnect, reads fail, and the log records the NoDevice status.
    QCOMPARE(_bus->requests().last().status, t::Status::NoDevice);
}

void TestUVCController::openResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("works");
    // Any nonzero count expects two closes: one from setIsInterfaceOpen(false) and one when the
    // controller, reopened, is destroyed.
    QTest::addColumn<int>("closes");

    QTest::newRow("opened") << int(t::OpenResult::Opened) << true << 1;
    QTest::newRow("held elsewhere") << int(t::OpenResult::HeldElsewhere) << true << 0;
    QTest::newRow("failed") << int(t::OpenResult::Failed) << false << 0;
}

void TestUVCController::openResults()
{
    QFETCH(int, result);
    QFETCH(bool, works);
    QFETCH(int, closes);

    _bus->setOpenResult(t::OpenResult(result));
    auto c = camera();
    QCOMPARE(c->controlWithName(QStringLiteral("saturation")) != nullptr, works);
    // A failed open leaves the controller closed, and no request reaches the bus.
    QCOMPARE(c->isInterfaceOpen(), works);
    QCOMPARE(_bus->requests().isEmpty(), !works);
    // An interface held by another client stays marked open and is never closed by this
    // controller.
    c->setIsInterfaceOpen(false); // never closes an interface another client holds
    QCOMPARE(c->isInterfaceOpen(), result == int(t::OpenResult::HeldElsewhere));
    c->setIsInterfaceOpen(true);
    c.reset();
    QCOMPARE(_bus->closeCount(), closes == 0 ? 0 : 2);
}

void TestUVCController::automaticModeLocksTheValue()
{
    const auto c = camera();
    UVCControl* focus = c->controlWithName(QStringLiteral("focus-abs"));
    UVCControl* autoFocus = c->controlWithName(QStringLiteral("auto-focus"));
    QVERIFY(focus && autoFocus);
    QVERIFY(focus->setCurrentValueFromCString("100", 1));
    // While auto-focus is on, the device refuses to set the focus; once auto-focus is switched
    // off, the same write succeeds.
    QVERIFY(!focus->writeFromCurrentValue());
    QVERIFY(autoFocus->setCurrentValueFromCString("false", 1));
    QVERIFY(autoFocus->writeFromCurrentValue());
    QVERIFY(focus->writeFromCurrentValue());
    // The value is read back from the simulated device at terminal 1, selector 0x06.
    QCOMPARE(_bus->currentValue(UvcBus::kCameraKey, 1, 0x06), std::optional<qint64>(100));

    UVCControl* mode = c->controlWithName(QStringLiteral("auto-exposure-mode"));
    // 2 is binary 10 and the mask 9 is binary 1001, so 2 AND 9 = 0, a value that selects no mode.
    QVERIFY(mode->setCurrentValueFromCString("2", 1)); // masked with 0x09: no mode
    QVERIFY(!mode->writeFromCurrentValue());
    QVERIFY(mode->setCurrentValueFromCString("1", 1));
    QVERIFY(mode->writeFromCurrentValue());
    QCOMPARE(_bus->currentValue(UvcBus::kCameraKey, 1, 0x02), std::optional<qint64>(1));
}

void TestUVCController::descriptions()
{
    const auto c = camera();
    // The lookup opens the interface, which is why the description is expected to end with
    // is-open.
    QVERIFY(c->controlWithName(QStringLiteral("contrast")));
    const QString text = QString::fromStdString(c->description());
    QVERIFY2(text.contains(QStringLiteral("\"Tessary Camera Pro\"")) && text.contains(QStringLiteral("0x7e55"))
            && text.contains(QStringLiteral("0x0c01")) && text.contains(QStringLiteral("0x81100000"))
            && text.contains(QStringLiteral("0x0150")) && text.endsWith(QStringLiteral(" ; is-open }")),
        qPrintable(text));
    const QString control = QString::fromStdString(c->controlWithName(QStringLiteral("contrast"))->description());
    QVERIFY2(control.contains(QStringLiteral("{ capabilities: 000000000703, byte-size: 2; range: [0,95]; step-size: 1; default-value: 32 }")),
        qPrintable(control));
}

// Cut and corrupted copies of real blocks: the walk must stay inside the
// bytes (the sanitizer build checks) and never invent a bitmap longer than them.
void TestUVCController::mangledDescriptorsStayInBounds()
{
    // A fixed seed makes every run try the same 2000 cuts and byte changes.
    QRandomGenerator random(20261214);
    const QByteArray typical = UvcBus::typicalDescriptors();
    for (int i = 0; i < 2000; ++i) {
        // Each trial keeps a random prefix, from empty to the full block, then changes up to three
        // bytes at random.
        QByteArray mangled = typical.left(int(random.bounded(typical.size() + 1)));
        for (int flips = int(random.bounded(4)); flips > 0 && !mangled.isEmpty(); --flips)
            mangled[int(random.bounded(mangled.size()))] = char(random.bounded(256));
        _bus->setDescriptors(UvcBus::kCameraKey, QByteArray(mangled.constData(), mangled.size()));
        const auto c = camera();
        QVERIFY(c);
        if (c->processingUnitControlsAvailable())
            QVERIFY(c->processingUnitControlsAvailable()->size() < mangled.size());
        if (c->terminalControlsAvailable())
            QVERIFY(c->terminalControlsAvailable()->size() < mangled.size());
    }
}

// The simulated camera of a long run (the demo, a fuzzer) keeps a bounded log
// of the latest requests.
void TestUVCController::requestLogKeepsTheLatest()
{
    // The interface is driven directly, bypassing UVCController, so every request reaches the log.
    const auto interface = _bus->videoControlInterface(_bus->devices().value(0));
    QVERIFY(interface);
    QCOMPARE(interface->open(), t::OpenResult::Opened);
    // Ten requests more than the log holds force the oldest ten out.
    const int sent = UvcBus::kLogCapacity + 10;
    for (int i = 0; i < sent; ++i) {
        t::Setup setup;
        setup.bmRequestType = t::kRequestTypeGet;
        setup.bRequest = t::kGetCur;
        setup.wValue = quint16(i); // tells the requests apart; most stall, all are logged
        setup.wIndex = 0x0200;
        setup.wLength = 2;
        quint8 data[2] = {};
        interface->control(setup, data, nullptr, std::chrono::milliseconds(100));
    }
    const auto log = _bus->requests();
    QCOMPARE(log.size(), UvcBus::kLogCapacity);
    // The first entry kept is the eleventh request sent, whose wValue is sent - kLogCapacity, that
    // is 10.
    QCOMPARE(log.first().setup.wValue, quint16(sent - UvcBus::kLogCapacity));
    QCOMPARE(log.last().setup.wValue, quint16(sent - 1));
}

QTEST_GUILESS_MAIN(TestUVCController)
#include "tst_UVCController.moc"
