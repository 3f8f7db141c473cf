// The Linux UVC bus: what the driver reports about its controls (queries,
// menus, current values) and the UVC requests translated into V4L2 calls,
// both from the input; then the sysfs descriptor blob of the rest.
//
// Input: a control count (byte, up to 8), each control as its index in
// kControls (byte), type (u32), minimum, maximum (i64), step (u64), default,
// value (i64), flags and menu-item bits (u32); a request count (byte, up to
// 16), each request as bRequest, unit id, selector and length (bytes) and
// that many data bytes; the rest is a sysfs descriptor blob.

#include "FuzzSupport.h"

#include "platform/UvcBus.h"
#include "platform/linux/UvcBus.h"
#include "platform/sim/UvcBus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

namespace t = uvc::transport;

namespace {

struct Control {
    quint32 type = V4L2_CTRL_TYPE_INTEGER;
    qint64 min = 0, max = 0, def = 0, value = 0;
    quint64 step = 1;
    quint32 flags = 0;
    quint32 menu = 0; // bit i: menu item i exists
};

class DriverFromInput final : public platform::lnx::VideoNodeIo {
public:
    std::map<quint32, Control> controls;

    int open(const QByteArray&) override { return 12; }
    void close(int) override {}
    int ioctl(int, unsigned long request, void* arg) override
    {
        if (request == VIDIOC_QUERYCAP) {
            auto* caps = static_cast<v4l2_capability*>(arg);
            caps->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE;
            caps->device_caps = V4L2_CAP_VIDEO_CAPTURE;
            return 0;
        }
        if (request == VIDIOC_QUERY_EXT_CTRL) {
            auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
            const auto it = controls.find(q->id);
            if (it == controls.end())
                return -EINVAL;
            q->type = it->second.type;
            q->minimum = it->second.min;
            q->maximum = it->second.max;
            q->step = it->second.step;
            q->default_value = it->second.def;
            q->flags = it->second.flags;
            return 0;
        }
        if (request == VIDIOC_QUERYMENU) {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            const auto it = controls.find(m->id);
            return it != controls.end() && m->index < 32 && (it->second.menu >> m->index) & 1 ? 0 : -EINVAL;
        }
        if (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS) {
            auto* list = static_cast<v4l2_ext_controls*>(arg);
            if (list->count != 1)
                return -EINVAL;
            v4l2_ext_control& c = list->controls[0];
            const auto it = controls.find(c.id);
            if (it == controls.end())
                return -EINVAL;
            if (request == VIDIOC_G_EXT_CTRLS)
                c.value64 = it->second.value;
            else
                it->second.value = c.value64;
            return 0;
        }
        return -ENOTTY;
    }
};

const quint32 kControls[] = {
    V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_SHARPNESS, V4L2_CID_HUE,
    V4L2_CID_GAMMA, V4L2_CID_GAIN, V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
    V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CID_EXPOSURE_AUTO,
    V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO_PRIORITY, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO,
    V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE, V4L2_CID_IRIS_ABSOLUTE,
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(content);
}

QTemporaryDir* g_root = nullptr;
std::shared_ptr<DriverFromInput> g_driver;
std::unique_ptr<platform::lnx::UvcBus> g_bus;
t::DeviceInfo g_camera;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietQt();
    // One camera in a private sysfs: video control on interface 0, capture node video4.
    // Named relative to the working folder, which scripts/fuzz.sh makes for
    // each target: the bus compares and parses the paths it reads, those
    // comparisons guide libFuzzer's mutations, and a temporary folder's
    // random name would make two runs of one seed differ. Elsewhere, a
    // temporary folder of its own.
    QString root = QStringLiteral("tessary-fuzz-uvc");
    if (!QDir().mkdir(root)) {
        g_root = new QTemporaryDir;
        root = g_root->path();
    }
    const QString d = root + QStringLiteral("/sys/bus/usb/devices/");
    const QByteArray device = bytes({18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x55, 0x7E, 0x01, 0x0C, 0, 1, 1, 2, 0, 1});
    const QByteArray body = bytes({9, 4, 0, 0, 1, 0x0E, 0x01, 0, 0}) + platform::sim::UvcBus::typicalDescriptors();
    const int total = 9 + int(body.size());
    writeFile(d + "1-2/idVendor", "7e55\n");
    writeFile(d + "1-2/idProduct", "0c01\n");
    writeFile(d + "1-2/product", "Tessary Camera Pro\n");
    writeFile(d + "1-2/descriptors", device + bytes({9, 2, total & 0xFF, total >> 8, 1, 1, 0, 0x80, 250}) + body);
    writeFile(d + "1-2:1.0/bInterfaceClass", "0e\n");
    writeFile(d + "1-2:1.0/bInterfaceSubClass", "01\n");
    writeFile(d + "1-2:1.0/bInterfaceNumber", "00\n");
    QDir().mkpath(d + "1-2:1.0/video4linux/video4");
    g_driver = std::make_shared<DriverFromInput>();
    g_bus = std::make_unique<platform::lnx::UvcBus>(root + QStringLiteral("/sys"), root + QStringLiteral("/dev"),
                                                    g_driver);
    const auto devices = g_bus->devices();
    if (devices.isEmpty())
        std::abort();
    g_camera = devices.first();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    g_driver->controls.clear();
    const int count = in.take<uint8_t>() % 9;
    for (int i = 0; i < count; ++i) {
        const quint32 cid = kControls[in.take<uint8_t>() % std::size(kControls)];
        Control c;
        c.type = in.take<quint32>();
        c.min = in.take<qint64>();
        c.max = in.take<qint64>();
        c.step = in.take<quint64>();
        c.def = in.take<qint64>();
        c.value = in.take<qint64>();
        c.flags = in.take<quint32>();
        c.menu = in.take<quint32>();
        g_driver->controls[cid] = c;
    }
    auto intf = g_bus->videoControlInterface(g_camera);
    if (!intf || intf->open() == t::OpenResult::Failed)
        return 0;
    const int requests = in.take<uint8_t>() % 17;
    for (int i = 0; i < requests; ++i) {
        const quint8 request = in.take<quint8>();
        const quint8 unit = in.take<quint8>();
        const quint8 selector = in.take<quint8>();
        const quint16 length = in.take<quint8>();
        const bool isSet = request == t::kSetCur;
        const t::Setup setup{isSet ? t::kRequestTypeSet : t::kRequestTypeGet, request, quint16(selector << 8),
                             quint16(unit << 8), length};
        // Exactly the length asked for: a write past it is an error the sanitizer sees.
        std::unique_ptr<quint8[]> buffer(new quint8[length]);
        const std::string sent = in.takeBytes(length);
        std::fill(buffer.get(), buffer.get() + length, 0);
        std::copy(sent.begin(), sent.end(), buffer.get());
        int moved = -1;
        intf->control(setup, buffer.get(), &moved, std::chrono::seconds(1));
        if (moved < 0 || moved > length)
            std::abort();
    }
    intf->close();
    const std::string raw = in.rest();
    (void)platform::lnx::UvcBus::classDescriptorsAfterInterface(QByteArray(raw.data(), qsizetype(raw.size())), 0);
    return 0;
}
