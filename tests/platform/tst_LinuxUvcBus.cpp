/*
 * Tests the Linux UVC bus, which lists USB devices from a sysfs tree, takes the class-specific
 * descriptors that follow a device's video-control interface, opens that interface's V4L2 capture
 * node and answers UVC control requests through V4L2 extended-control ioctls. Each test gets a
 * fake sysfs and dev tree in a temporary folder plus a FakeNodes object that stands in for the
 * device node calls; the bus shares that object, so tests can change its nodes, controls and
 * injected errors after the bus is built. Descriptor blobs are assembled from small builders whose
 * length fields are computed from their parts.
 */
#include "platform/UsbLocation.h"
#include "platform/UvcDescriptors.h"
#include "platform/linux/UvcBus.h"
#include "platform/sim/UvcBus.h"

#include <QtTest>

#include <cerrno>
#include <linux/videodev2.h>
#include <map>

using platform::lnx::UvcBus;
namespace t = uvc::transport;

namespace {

// Each value is truncated to one byte, so callers can write descriptors as plain integer lists.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QByteArray interfaceDescriptor(int number, int cls, int subclass)
{
    // A standard 9-byte interface descriptor (type 4) with alternate setting 0 and the given
    // interface number, class and subclass.
    return bytes({9, 4, number, 0, 1, cls, subclass, 0, 0});
}

// A sysfs `descriptors` blob: device and configuration descriptors, then `body`.
QByteArray descriptorBlob(const QByteArray& body)
{
    const QByteArray device = bytes({18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x55, 0x7E, 0x01, 0x0C, 0, 1, 1, 2, 0, 1});
    // The total length covers the 9-byte configuration descriptor plus body and is stored
    // little-endian: a 100-byte body gives 109, written as 109 then 0.
    const int total = 9 + int(body.size());
    return device + bytes({9, 2, total & 0xFF, total >> 8, 2, 1, 0, 0x80, 250}) + body;
}

// A video-control block: header (total length fitted), camera terminal 1,
// then `units` as given.
QByteArray videoControlBlock(const QByteArray& units)
{
    const QByteArray terminal = bytes({18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x2A, 0x02, 0x02});
    // The header's total covers header, terminal and units; one processingUnit(3, 2) of 11 bytes
    // gives 13 + 18 + 11 = 42, stored low byte first.
    const int total = 13 + int(terminal.size() + units.size());
    return bytes({13, 0x24, 0x01, 0x10, 0x01, total & 0xFF, total >> 8, 0x80, 0x8D, 0x5B, 0x00, 1, 1}) + terminal + units;
}

// A processing unit with `controlSize` bytes of control bits (all set).
QByteArray processingUnit(int id, int controlSize)
{
    // Length is 8 header bytes, the control bitmap and one trailing byte, so controlSize 0 yields
    // a 9-byte unit that offers no controls.
    QByteArray unit = bytes({8 + controlSize + 1, 0x24, 0x05, id, 1, 0, 0, controlSize});
    unit.append(QByteArray(controlSize, char(0xFF)));
    unit.append(char(0));
    return unit;
}

// A streaming interface (number 1, subclass 2) with its own class block; placed after a control
// block, it marks where that block's descriptors stop.
const QByteArray kStreamingInterface = interfaceDescriptor(1, 0x0E, 0x02) + bytes({14, 0x24, 0x01, 1, 0, 0, 0x81, 0, 0, 0, 0, 0, 0, 0});

// One V4L2 control as the fake reports it; value is what G_EXT_CTRLS returns and what S_EXT_CTRLS
// overwrites.
struct FakeControl {
    quint32 type = V4L2_CTRL_TYPE_INTEGER;
    qint64 min = 0, max = 0, step = 1, def = 0, value = 0;
    quint32 flags = 0;
};

// A capture node's controls behind a stubbed ioctl.
class FakeNodes final : public platform::lnx::VideoNodeIo {
public:
    std::map<QByteArray, int> nodes; // path -> fd; fd 11 is a metadata node
    std::map<quint32, FakeControl> controls;
    QList<int> closed;
    // Consumed by the next non-QUERYCAP ioctl and reset to 0, so a single error hits exactly one
    // call.
    int nextError = 0; // -errno for the next control call

    int open(const QByteArray& path) override
    {
        const auto it = nodes.find(path);
        // Unknown paths fail with -ENOENT; known ones hand back their fixed descriptor number.
        return it == nodes.end() ? -ENOENT : it->second;
    }
    void close(int fd) override { closed << fd; }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request == VIDIOC_QUERYCAP) {
            auto* caps = static_cast<v4l2_capability*>(arg);
            caps->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE;
            // QUERYCAP always succeeds and ignores nextError; descriptor 11 reports only metadata
            // capture, every other one video capture, which is how the bus must tell the two nodes
            // apart.
            caps->device_caps = fd == 11 ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE;
            return 0;
        }
        if (nextError) {
            const int error = nextError;
            nextError = 0;
            return error;
        }
        if (request == VIDIOC_QUERY_EXT_CTRL) {
            auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
            const auto it = controls.find(q->id);
            if (it == controls.end())
                return -EINVAL;
            q->type = it->second.type;
            q->minimum = it->second.min;
            q->maximum = it->second.max;
            q->step = quint64(it->second.step);
            q->default_value = it->second.def;
            q->flags = it->second.flags;
            return 0;
        }
        if (request == VIDIOC_QUERYMENU) {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            // The exposure menu offers manual and aperture priority only.
            return m->id == V4L2_CID_EXPOSURE_AUTO && (m->index == 1 || m->index == 3) ? 0 : -EINVAL;
        }
        if (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS) {
            auto* list = static_cast<v4l2_ext_controls*>(arg);
            // Only single-control requests on the current value are served, matching how the bus
            // is expected to call.
            if (list->count != 1 || list->which != V4L2_CTRL_WHICH_CUR_VAL)
                return -EINVAL;
            v4l2_ext_control& c = list->controls[0];
            const auto it = controls.find(c.id);
            if (it == controls.end())
                return -EINVAL;
            if (request == VIDIOC_G_EXT_CTRLS) {
                c.value = qint32(it->second.value);
                return 0;
            }
            // Out-of-range writes fail with -ERANGE and leave the stored value untouched.
            if (c.value < it->second.min || c.value > it->second.max)
                return -ERANGE;
            it->second.value = c.value;
            return 0;
        }
        return -ENOTTY;
    }
};

void writeFile(const QString& path, const QByteArray& content)
{
    // Parent folders are created first; a QVERIFY failure here returns from this helper only, not
    // from the calling test.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TestLinuxUvcBus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sysfsDevices();
    void descriptorsAfterInterface_data();
    void descriptorsAfterInterface();
    void opensTheCaptureNode();
    void translation_data();
    void translation();
    void errorMapping_data();
    void errorMapping();
    void ownProcessingUnitId();
    void videoControlUnits_data();
    void videoControlUnits();
    void emptyProcessingUnitLast();
    void realDevices();

private:
    std::unique_ptr<QTemporaryDir> _root;
    std::shared_ptr<FakeNodes> _io;
    std::unique_ptr<UvcBus> _bus;

    // The sysfs devices folder of the fake tree, ending in a slash so names can be appended.
    QString devices() const { return _root->path() + QStringLiteral("/sys/bus/usb/devices/"); }
    std::unique_ptr<t::Interface> openCamera()
    {
        // Uses the first listed device, which in the fixture is camera 1-2; returns null when it
        // has no video-control interface or its node does not open.
        const auto list = _bus->devices();
        auto intf = _bus->videoControlInterface(list.value(0));
        if (intf && intf->open() != t::OpenResult::Opened)
            return nullptr;
        return intf;
    }
};

void TestLinuxUvcBus::init()
{
    _root = std::make_unique<QTemporaryDir>();
    const QString d = devices();
    // Default class descriptors, with camera terminal 1 and processing unit 2 as the translation
    // rows address them.
    const QByteArray typical = platform::sim::UvcBus::typicalDescriptors();

    // A camera: video-control interface 0, streaming interface 1, two nodes.
    writeFile(d + "1-2/idVendor", "7e55\n");
    writeFile(d + "1-2/idProduct", "0c01\n");
    writeFile(d + "1-2/product", "Tessary Camera Pro\n");
    writeFile(d + "1-2/descriptors",
        descriptorBlob(bytes({8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2}) + interfaceDescriptor(0, 0x0E, 0x01) + typical + kStreamingInterface));
    writeFile(d + "1-2:1.0/bInterfaceClass", "0e\n");
    writeFile(d + "1-2:1.0/bInterfaceSubClass", "01\n");
    writeFile(d + "1-2:1.0/bInterfaceNumber", "00\n");
    // Two node folders without dev files; the bus maps their names to dev/video3 and dev/video4,
    // which FakeNodes opens as the metadata and capture nodes.
    QDir().mkpath(d + "1-2:1.0/video4linux/video3");
    QDir().mkpath(d + "1-2:1.0/video4linux/video4");
    writeFile(d + "1-2:1.1/bInterfaceClass", "0e\n");
    writeFile(d + "1-2:1.1/bInterfaceSubClass", "02\n");
    writeFile(d + "1-2:1.1/bInterfaceNumber", "01\n");
    // A receiver without video.
    writeFile(d + "1-3/idVendor", "046d\n");
    writeFile(d + "1-3/idProduct", "c52b\n");
    writeFile(d + "1-3/product", "Receiver\n");
    writeFile(d + "1-3:1.0/bInterfaceClass", "03\n");
    writeFile(d + "1-3:1.0/bInterfaceSubClass", "01\n");
    writeFile(d + "1-3:1.0/bInterfaceNumber", "00\n");
    // A camera behind a hub, no product name, video control on interface 2.
    writeFile(d + "2-1.4/idVendor", "1234\n");
    // An unparsable id, expected to come back as 0xFFFF.
    writeFile(d + "2-1.4/idProduct", "zzzz\n");
    writeFile(d + "2-1.4/descriptors",
        descriptorBlob(interfaceDescriptor(0, 0x01, 0x01) + interfaceDescriptor(2, 0x0E, 0x01)
            + platform::sim::UvcBus::typicalDescriptors(1, 3)));
    writeFile(d + "2-1.4:1.2/bInterfaceClass", "0e\n");
    writeFile(d + "2-1.4:1.2/bInterfaceSubClass", "01\n");
    writeFile(d + "2-1.4:1.2/bInterfaceNumber", "02\n");
    // A root hub.
    writeFile(d + "usb1/idVendor", "1d6b\n");
    writeFile(d + "usb1/idProduct", "0002\n");

    _io = std::make_shared<FakeNodes>();
    const QString dev = _root->path() + QStringLiteral("/dev/");
    _io->nodes[QFile::encodeName(dev + "video3")] = 11; // metadata
    _io->nodes[QFile::encodeName(dev + "video4")] = 12; // capture
    // Fields in FakeControl order: type, min, max, step, default, value, flags. Inactive,
    // read-only and disabled flags feed the GET_INFO rows; menu values feed the exposure-mode and
    // power-line rows.
    _io->controls[V4L2_CID_BRIGHTNESS] = {V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 5, 0};
    _io->controls[V4L2_CID_CONTRAST] = {V4L2_CTRL_TYPE_INTEGER, 0, 95, 1, 32, 32, 0};
    _io->controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE] = {V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600, 4600, V4L2_CTRL_FLAG_INACTIVE};
    _io->controls[V4L2_CID_AUTO_WHITE_BALANCE] = {V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1, 0};
    _io->controls[V4L2_CID_EXPOSURE_AUTO] = {V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, 3, 0};
    _io->controls[V4L2_CID_EXPOSURE_ABSOLUTE] = {V4L2_CTRL_TYPE_INTEGER, 3, 2041, 1, 166, 300, V4L2_CTRL_FLAG_INACTIVE};
    _io->controls[V4L2_CID_POWER_LINE_FREQUENCY] = {V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 2, 0};
    _io->controls[V4L2_CID_ZOOM_ABSOLUTE] = {V4L2_CTRL_TYPE_INTEGER, 0, 60, 1, 0, 0, V4L2_CTRL_FLAG_READ_ONLY};
    _io->controls[V4L2_CID_GAIN] = {V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 0, 0, V4L2_CTRL_FLAG_DISABLED};
    _bus = std::make_unique<UvcBus>(_root->path() + QStringLiteral("/sys"), _root->path() + QStringLiteral("/dev"), _io);
}

void TestLinuxUvcBus::sysfsDevices()
{
    const auto list = _bus->devices();
    // Every folder without a colon is a device, including the root hub and the non-video receiver;
    // interface folders are not listed.
    QCOMPARE(list.size(), 4);

    QCOMPARE(list[0].key, QStringLiteral("1-2"));
    QCOMPARE(list[0].name, QStringLiteral("Tessary Camera Pro"));
    QCOMPARE(list[0].vendorId, quint16(0x7E55));
    QCOMPARE(list[0].productId, quint16(0x0C01));
    QCOMPARE(list[0].locationId, platform::usbLocationIdFromSysfsName(QStringLiteral("1-2")));
    QCOMPARE(list[0].videoControlInterface, std::optional<quint8>(0));
    QCOMPARE(list[0].classDescriptors, platform::sim::UvcBus::typicalDescriptors());

    QCOMPARE(list[1].key, QStringLiteral("1-3"));
    QVERIFY(!list[1].videoControlInterface);
    QVERIFY(!_bus->videoControlInterface(list[1]));

    QCOMPARE(list[2].key, QStringLiteral("2-1.4"));
    QVERIFY(list[2].name.isNull());
    // An id file that fails to parse yields 0xFFFF rather than dropping the device.
    QCOMPARE(list[2].productId, quint16(0xFFFF));
    QCOMPARE(list[2].locationId, platform::usbLocationIdFromSysfsName(QStringLiteral("2-1.4")));
    QCOMPARE(list[2].videoControlInterface, std::optional<quint8>(2));
    QCOMPARE(list[2].classDescriptors, platform::sim::UvcBus::typicalDescriptors(1, 3));

    QCOMPARE(list[3].key, QStringLiteral("usb1"));
    // A root hub name does not encode a port path, so its location is all ones.
    QCOMPARE(list[3].locationId, 0xFFFFFFFFu);

    // Keys come back from outside: nothing outside the devices folder is opened.
    t::DeviceInfo bad = list[0];
    // Keys come from callers, so a key that climbs out of the devices folder must be refused.
    bad.key = QStringLiteral("../../etc");
    QVERIFY(!_bus->videoControlInterface(bad));
}

void TestLinuxUvcBus::descriptorsAfterInterface_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("expected");

    // A 13-byte class header whose own total length is 13.
    const QByteArray block = bytes({13, 0x24, 0x01, 0x50, 0x01, 13, 0, 0, 0, 0, 0, 1, 1});
    const QByteArray full = descriptorBlob(interfaceDescriptor(0, 0x0E, 0x01) + block + kStreamingInterface);
    QTest::newRow("stops at the next interface") << full << 0 << block;
    // Interface 1 in this blob is streaming, so asking for it as a control interface yields
    // nothing.
    QTest::newRow("other number") << full << 1 << QByteArray();
    QTest::newRow("streaming is not control") << descriptorBlob(interfaceDescriptor(1, 0x0E, 0x02) + block) << 1 << QByteArray();
    // What is there is handed on; the controller's walk bounds itself.
    QTest::newRow("cut inside the block") << full.left(full.size() - int(kStreamingInterface.size()) - 4) << 0 << block.left(9);
    // Device (18) and configuration (9) descriptors plus 5 bytes of the interface descriptor: the
    // interface is incomplete, so nothing is returned.
    QTest::newRow("cut inside the interface") << full.left(18 + 9 + 5) << 0 << QByteArray();
    // A descriptor claiming length 0 would stall a length-driven walk; the result must be empty.
    QTest::newRow("zero length") << descriptorBlob(bytes({0, 0})) << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
}

void TestLinuxUvcBus::descriptorsAfterInterface()
{
    QFETCH(QByteArray, blob);
    QFETCH(int, number);
    QFETCH(QByteArray, expected);
    QCOMPARE(UvcBus::classDescriptorsAfterInterface(blob, quint8(number)), expected);
}

void TestLinuxUvcBus::opensTheCaptureNode()
{
    auto intf = _bus->videoControlInterface(_bus->devices().value(0));
    QVERIFY(intf);
    quint8 info = 0;
    int moved = -1;
    const t::Setup setup{t::kRequestTypeGet, t::kGetInfo, 0x0200, 0x0200, 1};
    // Control requests before open fail with Access and do not touch the node.
    QCOMPARE(intf->control(setup, &info, &moved, std::chrono::seconds(1)), t::Status::Access); // not open yet
    QCOMPARE(intf->open(), t::OpenResult::Opened);
    // Node video3 is opened first, found to be metadata only and closed again; fd 12 is kept.
    QCOMPARE(_io->closed, QList<int>{11}); // the metadata node was tried and put back
    QCOMPARE(intf->control(setup, &info, &moved, std::chrono::seconds(1)), t::Status::Ok);
    QCOMPARE(moved, 1);
    QVERIFY(intf->close());
    QCOMPARE(_io->closed, (QList<int>{11, 12}));
    // Closing an interface that is already closed returns false.
    QVERIFY(!intf->close());

    _io->nodes.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^uvc: no V4L2 capture node for")));
    // With no nodes left, open fails and logs the warning matched here.
    QCOMPARE(intf->open(), t::OpenResult::Failed);
}

void TestLinuxUvcBus::translation_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("selector");
    QTest::addColumn<int>("length");
    // Columns: request code, unit id, selector, wLength, bytes sent for SET, expected status,
    // expected reply for GET, and for SET the V4L2 control id plus the value it must then hold
    // (cid 0 skips that check).
    QTest::addColumn<QByteArray>("sent"); // SET data
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // GET data
    QTest::addColumn<quint32>("cid"); // for a SET: the control and the value it now holds
    QTest::addColumn<qint64>("stored");

    const int ok = int(t::Status::Ok), stall = int(t::Status::Stall);
    const QByteArray none;
    // Unit 2 is the processing unit, unit 1 the camera terminal. GET_INFO replies 0x03 for an
    // active writable control, 0x07 when the control is inactive, 0x01 when read-only; a disabled
    // control stalls.
    QTest::newRow("info") << int(t::kGetInfo) << 2 << 0x02 << 1 << none << ok << bytes({0x03}) << 0u << 0LL;
    QTest::newRow("info, inactive") << int(t::kGetInfo) << 2 << 0x0A << 1 << none << ok << bytes({0x07}) << 0u << 0LL;
    QTest::newRow("info, read only") << int(t::kGetInfo) << 1 << 0x0B << 1 << none << ok << bytes({0x01}) << 0u << 0LL;
    QTest::newRow("info, disabled") << int(t::kGetInfo) << 2 << 0x04 << 1 << none << stall << none << 0u << 0LL;
    // Brightness minimum -64 is sent as a signed little-endian 16-bit value, 0xFFC0; maximum 64
    // becomes 0x0040.
    QTest::newRow("signed minimum") << int(t::kGetMin) << 2 << 0x02 << 2 << none << ok << bytes({0xC0, 0xFF}) << 0u << 0LL;
    QTest::newRow("maximum") << int(t::kGetMax) << 2 << 0x02 << 2 << none << ok << bytes({0x40, 0x00}) << 0u << 0LL;
    QTest::newRow("step") << int(t::kGetRes) << 2 << 0x0A << 2 << none << ok << bytes({10, 0}) << 0u << 0LL;
    QTest::newRow("default") << int(t::kGetDef) << 2 << 0x03 << 2 << none << ok << bytes({32, 0}) << 0u << 0LL;
    QTest::newRow("current") << int(t::kGetCur) << 2 << 0x02 << 2 << none << ok << bytes({5, 0}) << 0u << 0LL;
    // Exposure time uses 4 bytes: the stored 300 is 0x012C, little-endian 2C 01 00 00.
    QTest::newRow("exposure time, 4 bytes") << int(t::kGetCur) << 1 << 0x04 << 4 << none << ok << bytes({0x2C, 0x01, 0, 0}) << 0u << 0LL;
    // 0xFFF6 is -10 as signed 16-bit and lands in the fake; 0x0100 is 256, above the maximum 64,
    // so ERANGE turns into a stall and the value stays 5.
    QTest::newRow("set signed") << int(t::kSetCur) << 2 << 0x02 << 2 << bytes({0xF6, 0xFF}) << ok << none << quint32(V4L2_CID_BRIGHTNESS) << -10LL;
    QTest::newRow("set out of range") << int(t::kSetCur) << 2 << 0x02 << 2 << bytes({0x00, 0x01}) << stall << none << quint32(V4L2_CID_BRIGHTNESS) << 5LL;
    QTest::newRow("boolean current") << int(t::kGetCur) << 2 << 0x0B << 1 << none << ok << bytes({1}) << 0u << 0LL;
    // A boolean has no range, so MIN and RES requests stall rather than reporting 0 and 1.
    QTest::newRow("boolean has no minimum") << int(t::kGetMin) << 2 << 0x0B << 1 << none << stall << none << 0u << 0LL;
    QTest::newRow("boolean has no step") << int(t::kGetRes) << 2 << 0x0B << 1 << none << stall << none << 0u << 0LL;
    QTest::newRow("set boolean") << int(t::kSetCur) << 2 << 0x0B << 1 << bytes({0}) << ok << none << quint32(V4L2_CID_AUTO_WHITE_BALANCE) << 0LL;
    // Exposure modes map between the V4L2 menu and the UVC bitmap: V4L2 0 is UVC 2 (auto), 1 is 1
    // (manual), 2 is 4 (shutter priority), 3 is 8 (aperture priority). The fake's menu offers
    // indexes 1 and 3, so RES reports 1 | 8 = 0x09.
    QTest::newRow("mode: aperture priority") << int(t::kGetCur) << 1 << 0x02 << 1 << none << ok << bytes({8}) << 0u << 0LL;
    QTest::newRow("mode default") << int(t::kGetDef) << 1 << 0x02 << 1 << none << ok << bytes({8}) << 0u << 0LL;
    QTest::newRow("modes offered") << int(t::kGetRes) << 1 << 0x02 << 1 << none << ok << bytes({0x09}) << 0u << 0LL;
    QTest::newRow("mode has no minimum") << int(t::kGetMin) << 1 << 0x02 << 1 << none << stall << none << 0u << 0LL;
    QTest::newRow("set manual") << int(t::kSetCur) << 1 << 0x02 << 1 << bytes({1}) << ok << none << quint32(V4L2_CID_EXPOSURE_AUTO) << 1LL;
    QTest::newRow("set auto") << int(t::kSetCur) << 1 << 0x02 << 1 << bytes({2}) << ok << none << quint32(V4L2_CID_EXPOSURE_AUTO) << 0LL;
    QTest::newRow("set shutter priority") << int(t::kSetCur) << 1 << 0x02 << 1 << bytes({4}) << ok << none << quint32(V4L2_CID_EXPOSURE_AUTO) << 2LL;
    // UVC value 3 sets two mode bits at once, maps to no menu entry and stalls, leaving the stored
    // 3.
    QTest::newRow("set two modes") << int(t::kSetCur) << 1 << 0x02 << 1 << bytes({3}) << stall << none << quint32(V4L2_CID_EXPOSURE_AUTO) << 3LL;
    // Power-line frequency passes the menu index through unchanged in both directions.
    QTest::newRow("power line index") << int(t::kGetCur) << 2 << 0x05 << 1 << none << ok << bytes({2}) << 0u << 0LL;
    QTest::newRow("set power line") << int(t::kSetCur) << 2 << 0x05 << 1 << bytes({1}) << ok << none << quint32(V4L2_CID_POWER_LINE_FREQUENCY) << 1LL;
    QTest::newRow("length") << int(t::kGetLen) << 2 << 0x02 << 2 << none << ok << bytes({2, 0}) << 0u << 0LL;
    // wLength 1 for the 2-byte brightness control is refused instead of being truncated.
    QTest::newRow("wrong length") << int(t::kGetCur) << 2 << 0x02 << 1 << none << stall << none << 0u << 0LL;
    QTest::newRow("unknown unit") << int(t::kGetCur) << 7 << 0x02 << 2 << none << stall << none << 0u << 0LL;
    QTest::newRow("terminal has no brightness") << int(t::kGetCur) << 1 << 0x07 << 2 << none << stall << none << 0u << 0LL;
    // A selector the translation does not cover stalls, as does a covered one the fake device
    // lacks.
    QTest::newRow("not mapped") << int(t::kGetCur) << 1 << 0x0C << 3 << none << stall << none << 0u << 0LL;
    QTest::newRow("device lacks it") << int(t::kGetInfo) << 2 << 0x06 << 1 << none << stall << none << 0u << 0LL;
    QTest::newRow("unknown request") << 0x88 << 2 << 0x02 << 2 << none << stall << none << 0u << 0LL;
}

void TestLinuxUvcBus::translation()
{
    QFETCH(int, request);
    QFETCH(int, unit);
    QFETCH(int, selector);
    QFETCH(int, length);
    QFETCH(QByteArray, sent);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(quint32, cid);
    QFETCH(qint64, stored);

    auto intf = openCamera();
    QVERIFY(intf);
    const bool isSet = request == t::kSetCur;
    // Selector goes in the high byte of wValue and unit in the high byte of wIndex, with interface
    // 0 in the low byte.
    const t::Setup setup{isSet ? t::kRequestTypeSet : t::kRequestTypeGet, quint8(request), quint16(selector << 8),
        quint16(unit << 8), quint16(length)};
    // GET buffers are filled with 0x55 so bytes the translation did not write show up in the
    // comparison.
    QByteArray data = isSet ? sent : QByteArray(length, '\x55');
    int moved = -1;
    QCOMPARE(int(intf->control(setup, reinterpret_cast<quint8*>(data.data()), &moved, std::chrono::seconds(1))), status);
    if (status == int(t::Status::Ok)) {
        QCOMPARE(moved, length);
        if (!isSet)
            QCOMPARE(data, reply);
    } else {
        // Any failure reports zero bytes moved.
        QCOMPARE(moved, 0);
    }
    if (cid)
        QCOMPARE(_io->controls[cid].value, stored);

    // The interface number is checked too.
    t::Setup other = setup;
    // Low byte of wIndex set to 1 addresses interface 1, which is not this control interface.
    other.wIndex |= 1;
    QCOMPARE(intf->control(other, reinterpret_cast<quint8*>(data.data()), &moved, std::chrono::seconds(1)), t::Status::Stall);
}

void TestLinuxUvcBus::errorMapping_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");

    QTest::newRow("EINVAL") << EINVAL << int(t::Status::Stall);
    QTest::newRow("ERANGE") << ERANGE << int(t::Status::Stall);
    QTest::newRow("EPIPE") << EPIPE << int(t::Status::Stall);
    QTest::newRow("EACCES") << EACCES << int(t::Status::Access);
    QTest::newRow("EBUSY") << EBUSY << int(t::Status::Busy);
    QTest::newRow("ENODEV") << ENODEV << int(t::Status::NoDevice);
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << int(t::Status::Timeout);
    QTest::newRow("EIO") << EIO << int(t::Status::Other);
}

void TestLinuxUvcBus::errorMapping()
{
    QFETCH(int, error);
    QFETCH(int, status);
    auto intf = openCamera();
    QVERIFY(intf);
    quint8 data[2] = {};
    int moved = -1;
    // Negative errno as VideoNodeIo returns it; open already ran, so the error hits the control
    // call itself.
    _io->nextError = -error;
    QCOMPARE(int(intf->control({t::kRequestTypeGet, t::kGetCur, 0x0200, 0x0200, 2}, data, &moved, std::chrono::seconds(1))), status);
    QCOMPARE(moved, 0);
}

void TestLinuxUvcBus::ownProcessingUnitId()
{
    const auto list = _bus->devices();
    // The device's video9 folder has a dev file; unit 3 from its own descriptors is accepted and
    // unit 2, the id camera 1-2 uses, stalls.
    writeFile(devices() + "2-1.4:1.2/video4linux/video9/dev", "81:9\n");
    _io->nodes[QFile::encodeName(_root->path() + "/dev/video9")] = 19;
    auto intf = _bus->videoControlInterface(list[2]);
    QCOMPARE(intf->open(), t::OpenResult::Opened);
    quint8 data[2] = {};
    int moved = 0;
    QCOMPARE(intf->control({t::kRequestTypeGet, t::kGetCur, 0x0200, 0x0302, 2}, data, &moved, std::chrono::seconds(1)), t::Status::Ok);
    // The low byte of brightness 5 from the shared fake controls.
    QCOMPARE(data[0], quint8(5));
    QCOMPARE(intf->control({t::kRequestTypeGet, t::kGetCur, 0x0200, 0x0202, 2}, data, &moved, std::chrono::seconds(1)), t::Status::Stall);
}

void TestLinuxUvcBus::videoControlUnits_data()
{
    QTest::addColumn<QByteArray>("block");
    // Expected processing-unit and camera-terminal ids, -1 where none is found.
    QTest::addColumn<int>("processingUnit"); // -1: none
    QTest::addColumn<int>("terminal");
    // typicalDescriptors takes terminal then processing-unit id, as this row's expectations show.
    QTest::newRow("typical") << platform::sim::UvcBus::typicalDescriptors(4, 7) << 7 << 4;
    QTest::newRow("empty unit last") << videoControlBlock(processingUnit(3, 2) + processingUnit(6, 0)) << 3 << 1;
    // A processing unit with a zero-size bitmap is skipped whether it comes first or last; among
    // units that offer controls the last one wins.
    QTest::newRow("empty unit first") << videoControlBlock(processingUnit(6, 0) + processingUnit(3, 2)) << 3 << 1;
    QTest::newRow("two with controls: the last") << videoControlBlock(processingUnit(3, 2) + processingUnit(5, 3)) << 5 << 1;
    QTest::newRow("only an empty one") << videoControlBlock(processingUnit(6, 0)) << -1 << 1;
    QByteArray outside = videoControlBlock(processingUnit(3, 2));
    // Units past the header's total length are not part of the block and are ignored.
    outside.append(processingUnit(5, 2)); // past the header's total length
    QTest::newRow("unit past the total length") << outside << 3 << 1;
    // Without a header, neither the terminal nor the unit is reported.
    QTest::newRow("no header") << (bytes({18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x2A, 0x02, 0x02}) + processingUnit(3, 2)) << -1 << -1;
    // Cut 5 bytes into the unit: the unit is dropped, the complete terminal before it is kept.
    QTest::newRow("truncated unit") << videoControlBlock(processingUnit(3, 2)).left(13 + 18 + 5) << -1 << 1;
}

// One walk decides which units the controller addresses and which the node
// accepts.
void TestLinuxUvcBus::videoControlUnits()
{
    QFETCH(QByteArray, block);
    QFETCH(int, processingUnit);
    QFETCH(int, terminal);
    const t::VideoControlUnits units = t::parseVideoControlUnits(block);
    QCOMPARE(units.processingUnit ? int(units.processingUnit->id) : -1, processingUnit);
    QCOMPARE(units.cameraTerminal ? int(units.cameraTerminal->id) : -1, terminal);
}

// A device whose descriptors end with a processing unit that offers nothing:
// requests go to the one that offers controls, and the node takes them.
void TestLinuxUvcBus::emptyProcessingUnitLast()
{
    const QString d = devices();
    writeFile(d + "3-1/idVendor", "7e55\n");
    writeFile(d + "3-1/idProduct", "0c02\n");
    writeFile(d + "3-1/descriptors",
        descriptorBlob(interfaceDescriptor(0, 0x0E, 0x01) + videoControlBlock(processingUnit(3, 2) + processingUnit(6, 0))));
    writeFile(d + "3-1:1.0/bInterfaceClass", "0e\n");
    writeFile(d + "3-1:1.0/bInterfaceSubClass", "01\n");
    writeFile(d + "3-1:1.0/bInterfaceNumber", "00\n");
    writeFile(d + "3-1:1.0/video4linux/video6/dev", "81:6\n");
    _io->nodes[QFile::encodeName(_root->path() + "/dev/video6")] = 16;
    std::optional<t::DeviceInfo> device;
    for (const auto& info : _bus->devices()) {
        if (info.productId == 0x0c02)
            device = info;
    }
    QVERIFY(device);
    QCOMPARE(t::parseVideoControlUnits(device->classDescriptors).processingUnit->id, quint8(3));
    auto intf = _bus->videoControlInterface(*device);
    QVERIFY(intf);
    QCOMPARE(intf->open(), t::OpenResult::Opened);
    quint8 data[2] = {};
    int moved = 0;
    QCOMPARE(intf->control({t::kRequestTypeGet, t::kGetCur, 0x0200, 0x0300, 2}, data, &moved, std::chrono::seconds(1)), t::Status::Ok);
    QCOMPARE(data[0], quint8(5));
    // Requests to the empty unit 6 stall even though it comes last in the descriptors.
    QCOMPARE(intf->control({t::kRequestTypeGet, t::kGetCur, 0x0200, 0x0600, 2}, data, &moved, std::chrono::seconds(1)), t::Status::Stall);
}

void TestLinuxUvcBus::realDevices()
{
    // Uses the real sysfs and dev trees with the bus's own node calls; skipped when no USB Video
    // Class device is attached.
    UvcBus bus(QStringLiteral("/sys"), QStringLiteral("/dev"));
    const auto list = bus.devices();
    int cameras = 0;
    for (const auto& d : list)
        cameras += d.videoControlInterface ? 1 : 0;
    if (cameras == 0)
        QSKIP("no USB Video Class device attached");
    for (const auto& d : list) {
        if (d.videoControlInterface)
            QVERIFY(bus.videoControlInterface(d));
    }
}

QTEST_GUILESS_MAIN(TestLinuxUvcBus)
#include "tst_LinuxUvcBus.moc"
