/*
 * Tests the grabber's camera-control getters and setters against a simulated world with a UVC bus,
 * a camera terminal, a processing unit and picture controls that change the delivered frames. init
 * installs a fresh world for each test and starts the grabber on the product camera at 64x36;
 * cleanup drops the grabber before the world. Write checks read the bus's request log through
 * unitWrites, which keeps only successful SET_CUR requests and decodes each into a (unit,
 * selector, value) triple. Faults added to the bus make chosen requests fail. Data-driven rows
 * carry member-function pointers, which is why Getter and Setter are declared as metatypes.
 */
#include "media/CameraGrabber.h"
#include "media/uvc/Uvc.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/UvcBus.h"
#include "platform/sim/World.h"

#include <QtTest>

#include <atomic>

using platform::sim::UvcBus;
namespace t = uvc::transport;

namespace {

using Getter = bool (CameraGrabber::*)(CameraSetting&);
using Setter = bool (CameraGrabber::*)(long, bool);

// A write the camera's unit received: (unit id, selector, value).
struct Write {
    int unit;
    int selector;
    qint64 value;
    // The defaulted equality lets QCOMPARE compare whole lists of writes member by member and in
    // order.
    bool operator==(const Write&) const = default;
};

// Returns the writes in the order the bus logged them, so a test can check both which controls a
// setter touched and in what sequence.
QList<Write> unitWrites(const UvcBus& bus)
{
    QList<Write> list;
    for (const auto& r : bus.requests()) {
        // A faulted write has a non-Ok status and is skipped, so only writes the unit accepted are
        // counted.
        if (r.setup.bRequest != t::kSetCur || r.status != t::Status::Ok)
            continue;
        // The payload is little-endian, so the loop starts at the last byte and shifts. Brightness
        // -20 goes out as EC FF and decodes to 0xFFEC (65516), not -20. An empty payload gives 0.
        qint64 v = 0;
        for (int i = int(r.data.size()) - 1; i >= 0; --i)
            v = (v << 8) | quint8(r.data[i]);
        // In a UVC class request the unit id is the high byte of wIndex and the control selector
        // is the high byte of wValue.
        list.append({r.setup.wIndex >> 8, r.setup.wValue >> 8, v});
    }
    return list;
}

constexpr int CT = 1; // camera terminal
constexpr int PU = 2; // processing unit

} // namespace

// QTest data columns can only hold registered metatypes, and these three types are used as
// columns.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(QList<Write>)

class TestCameraControls : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readsTheRunningCamera_data();
    void readsTheRunningCamera();
    void writeSequences_data();
    void writeSequences();
    void failedAutomaticWriteStops();
    void exposureTimeWrittenEvenWhenModeFails();
    void exposureIsAutoWhenModeIsDefault();
    void unitGoneMeansFailure();
    void failedReadMeansFailure_data();
    void failedReadMeansFailure();
    void stoppingReleasesTheUnit();
    void brightnessChangesTheFrames();

private:
    std::shared_ptr<platform::sim::World> _world;
    // Declared after the world. cleanup still resets it first, so the grabber releases the unit
    // while the simulated bus exists.
    std::unique_ptr<CameraGrabber> _grabber;
};

void TestCameraControls::init()
{
    _world = platform::sim::World::install();
    _grabber = std::make_unique<CameraGrabber>();
    // A failed QVERIFY in init fails the test, so every test can assume a running camera with a
    // control unit.
    QVERIFY(_grabber->startCamera(64, 36, 0, QStringLiteral("Tessary Camera Pro"), QStringLiteral("Tessary Camera")));
}

void TestCameraControls::cleanup()
{
    _grabber.reset();
    _world.reset();
}

void TestCameraControls::readsTheRunningCamera_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QList<long>>("expected"); // value, step, max, min, default, hasAuto, isAuto

    QTest::newRow("brightness") << Getter(&CameraGrabber::getBrightness) << QList<long>{0, 1, 64, -64, 0, 0, 0};
    // The unit announces automatic contrast but does not answer for it.
    QTest::newRow("contrast") << Getter(&CameraGrabber::getContrast) << QList<long>{32, 1, 95, 0, 32, 0, 0};
    QTest::newRow("saturation") << Getter(&CameraGrabber::getSaturation) << QList<long>{52, 1, 100, 0, 52, 0, 0};
    QTest::newRow("sharpness") << Getter(&CameraGrabber::getSharpness) << QList<long>{2, 1, 7, 1, 2, 0, 0};
    QTest::newRow("zoom") << Getter(&CameraGrabber::getZoom) << QList<long>{0, 1, 60, 0, 0, 0, 0};
    // Focus, white balance and exposure are the rows where the simulated camera starts in
    // automatic mode, so hasAuto and isAuto are both 1.
    QTest::newRow("focus") << Getter(&CameraGrabber::getFocus) << QList<long>{0, 1, 1023, 0, 0, 1, 1};
    QTest::newRow("white balance") << Getter(&CameraGrabber::getWhiteBalance) << QList<long>{4600, 1, 6500, 2800, 4600, 1, 1};
    QTest::newRow("exposure") << Getter(&CameraGrabber::getExposure) << QList<long>{166, 1, 2041, 3, 166, 1, 1};
    QTest::newRow("backlight") << Getter(&CameraGrabber::getBacklightCompensation) << QList<long>{0, 1, 1, 0, 0, 0, 0};
    QTest::newRow("power line") << Getter(&CameraGrabber::getPowerLine) << QList<long>{0, 1, 2, 0, 0, 0, 0};
}

void TestCameraControls::readsTheRunningCamera()
{
    QFETCH(Getter, getter);
    QFETCH(QList<long>, expected);
    CameraSetting s;
    QVERIFY((_grabber.get()->*getter)(s));
    // The two flags are cast to long so the whole record compares as one list against the row.
    QCOMPARE((QList<long>{s.value, s.step, s.max, s.min, s.defaultValue, long(s.hasAuto), long(s.isAuto)}), expected);
}

void TestCameraControls::writeSequences_data()
{
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<long>("value");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<QList<Write>>("writes");

    // With auto requested, a control that has no automatic mode writes nothing at all.
    QTest::newRow("saturation auto: nothing") << Setter(&CameraGrabber::setSaturation) << 40L << true << QList<Write>{};
    QTest::newRow("saturation") << Setter(&CameraGrabber::setSaturation) << 40L << false << QList<Write>{{PU, 0x07, 40}};
    // -20 shows up as 0xFFEC because unitWrites reads the two-byte two's complement value as
    // unsigned.
    QTest::newRow("brightness") << Setter(&CameraGrabber::setBrightness) << -20L << false << QList<Write>{{PU, 0x02, 0xFFEC}};
    // Manual focus turns auto-focus off (CT 0x08 = 0) before writing the absolute value. Auto only
    // writes the auto selector, and the value 100 is not sent.
    QTest::newRow("focus manual") << Setter(&CameraGrabber::setFocus) << 100L << false << QList<Write>{{CT, 0x08, 0}, {CT, 0x06, 100}};
    QTest::newRow("focus auto") << Setter(&CameraGrabber::setFocus) << 100L << true << QList<Write>{{CT, 0x08, 1}};
    // Exposure uses a mode selector instead of an on/off flag: mode 1 followed by the time for
    // manual, mode 8 alone for auto.
    QTest::newRow("exposure manual") << Setter(&CameraGrabber::setExposure) << 500L << false << QList<Write>{{CT, 0x02, 1}, {CT, 0x04, 500}};
    QTest::newRow("exposure auto") << Setter(&CameraGrabber::setExposure) << 500L << true << QList<Write>{{CT, 0x02, 8}};
    QTest::newRow("white balance manual") << Setter(&CameraGrabber::setWhiteBalance) << 5000L << false << QList<Write>{{PU, 0x0B, 0}, {PU, 0x0A, 5000}};
    QTest::newRow("white balance auto") << Setter(&CameraGrabber::setWhiteBalance) << 5000L << true << QList<Write>{{PU, 0x0B, 1}};
    // Out-of-range values are clamped before writing: zoom 500 becomes the maximum 60, and
    // sharpness 0 becomes the minimum 1.
    QTest::newRow("zoom above the maximum") << Setter(&CameraGrabber::setZoom) << 500L << false << QList<Write>{{CT, 0x0B, 60}};
    QTest::newRow("sharpness below the minimum") << Setter(&CameraGrabber::setSharpness) << 0L << false << QList<Write>{{PU, 0x08, 1}};
    QTest::newRow("contrast") << Setter(&CameraGrabber::setContrast) << 64L << false << QList<Write>{{PU, 0x03, 64}};
    QTest::newRow("backlight") << Setter(&CameraGrabber::setBacklightCompensation) << 1L << false << QList<Write>{{PU, 0x01, 1}};
    QTest::newRow("power line") << Setter(&CameraGrabber::setPowerLine) << 2L << false << QList<Write>{{PU, 0x05, 2}};
}

void TestCameraControls::writeSequences()
{
    QFETCH(Setter, setter);
    QFETCH(long, value);
    QFETCH(bool, autoMode);
    QFETCH(QList<Write>, writes);

    CameraSetting warmUp; // discovery and ranges out of the way
    QVERIFY(_grabber->getBrightness(warmUp));
    // Clearing the log after the warm-up read leaves only the setter's own requests to compare.
    _world->uvcBus->clearRequests();
    QVERIFY((_grabber.get()->*setter)(value, autoMode));
    QCOMPARE(unitWrites(*_world->uvcBus), writes);
}

// The fault makes the first step of manual focus fail, the write that turns auto-focus off. The
// setter returns false and never writes the focus value, which stays 0 on the bus.
void TestCameraControls::failedAutomaticWriteStops()
{
    UvcBus::Fault fault;
    fault.request = t::kSetCur;
    fault.selector = 0x08; // auto-focus
    _world->uvcBus->addFault(fault);
    // ignoreMessage fails the test if the warning does not appear, so this also checks that the
    // failed write is reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unable to write new value to control")));
    QVERIFY(!_grabber->setFocus(100, false));
    QCOMPARE(unitWrites(*_world->uvcBus), QList<Write>{});
    QCOMPARE(_world->uvcBus->currentValue(UvcBus::kCameraKey, CT, 0x06), std::optional<qint64>(0));
}

// Unlike focus, a failed mode write does not stop exposure. The setter still writes the time and
// returns true, and the log holds two requests: the failed mode write, then the time.
void TestCameraControls::exposureTimeWrittenEvenWhenModeFails()
{
    QVERIFY(_grabber->setExposure(300, false)); // manual now
    _world->uvcBus->clearRequests();
    UvcBus::Fault fault;
    fault.request = t::kSetCur;
    fault.selector = 0x02;
    _world->uvcBus->addFault(fault);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unable to write new value to control \"auto-exposure-mode\" 1")));
    QVERIFY(_grabber->setExposure(500, false));
    QCOMPARE(unitWrites(*_world->uvcBus), (QList<Write>{{CT, 0x04, 500}}));
    QCOMPARE(_world->uvcBus->requests().size(), 2); // the failed mode write went first
}

void TestCameraControls::exposureIsAutoWhenModeIsDefault()
{
    CameraSetting s;
    QVERIFY(_grabber->setExposure(500, false));
    QVERIFY(_grabber->getExposure(s));
    QCOMPARE(s.value, 500L);
    QVERIFY(s.hasAuto);
    QVERIFY(!s.isAuto);
    // The value 0 passed with auto is not checked. Only the auto flag read back matters here.
    QVERIFY(_grabber->setExposure(0, true));
    QVERIFY(_grabber->getExposure(s));
    QVERIFY(s.isAuto);
}

void TestCameraControls::unitGoneMeansFailure()
{
    _world->uvcBus->setConnected(UvcBus::kCameraKey, false);
    CameraSetting s;
    QVERIFY(!_grabber->getBrightness(s));
    QVERIFY(!_grabber->getExposure(s));
    // With the unit gone, the getter fails without filling in ranges, so max keeps its default 0.
    QCOMPARE(s.max, 0L);
    QVERIFY(!_grabber->setBrightness(3, false));
}

void TestCameraControls::failedReadMeansFailure_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("selector");
    QTest::newRow("brightness") << Getter(&CameraGrabber::getBrightness) << PU << 0x02;
    QTest::newRow("zoom") << Getter(&CameraGrabber::getZoom) << CT << 0x0B;
    QTest::newRow("exposure time") << Getter(&CameraGrabber::getExposure) << CT << 0x04;
}

// A current value the camera does not give is not read as 0: the getter
// fails and leaves the record alone, as for a control the camera lacks.
void TestCameraControls::failedReadMeansFailure()
{
    QFETCH(Getter, getter);
    QFETCH(int, unit);
    QFETCH(int, selector);
    UvcBus::Fault fault;
    fault.request = t::kGetCur;
    fault.unitId = quint8(unit);
    fault.selector = quint8(selector);
    _world->uvcBus->addFault(fault);
    CameraSetting s;
    // A sentinel value shows whether the failing getter wrote to the record.
    s.value = 77;
    QVERIFY(!(_grabber.get()->*getter)(s));
    QCOMPARE(s.value, 77L);
    QCOMPARE(s.max, 0L);
}

// The unit is opened on the first control read and closed by stopCamera. After that the getter
// fails but reports the built-in row, whose zoom maximum is 60.
void TestCameraControls::stoppingReleasesTheUnit()
{
    CameraSetting s;
    QVERIFY(_grabber->getZoom(s));
    QCOMPARE(_world->uvcBus->openCount(), 1);
    _grabber->stopCamera();
    QCOMPARE(_world->uvcBus->closeCount(), 1);
    QVERIFY(!_grabber->getZoom(s));
    QCOMPARE(s.max, 60L); // the built-in row again
}

void TestCameraControls::brightnessChangesTheFrames()
{
    // Delivers one frame, grabs it and averages the green channel over every row except row 0.
    // Returns -1 if the grab fails or does not finish within qWaitFor's default timeout.
    const auto meanGreen = [this]() {
        _world->cameraSystem->deliver(1);
        auto image = std::make_shared<QImage>();
        // -1 means pending. The callback may run on another thread and stores 0 or 1, hence the
        // atomic.
        std::atomic<int> done{-1};
        _grabber->getFrame(image, [&done](bool ok) { done = ok; });
        if (!QTest::qWaitFor([&] { return done.load() >= 0; }) || done.load() != 1)
            return -1.0;
        double sum = 0;
        for (int y = 1; y < image->height(); ++y) // row 0 carries the frame number
            for (int x = 0; x < image->width(); ++x)
                sum += qGreen(image->pixel(x, y));
        return sum / (image->width() * (image->height() - 1));
    };
    const double before = meanGreen();
    QVERIFY(before > 0);
    QVERIFY(_grabber->setBrightness(40, false));
    // The write reaches the simulated picture controls, so the next delivered frame is rendered
    // brighter.
    QCOMPARE(_world->pictureControls->brightness.load(), 40);
    const double after = meanGreen();
    QVERIFY2(after > before + 30, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

QTEST_MAIN(TestCameraControls)
#include "tst_CameraControls.moc"
