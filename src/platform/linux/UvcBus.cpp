/*
 * Carries UVC control requests to a webcam through its V4L2 node instead of raw USB transfers.
 * UvcBus lists USB devices from sysfs, with each one's video-control interface number and the
 * class descriptors that follow it. videoControlInterface builds a NodeInterface, which opens the
 * first capture node under the device's interfaces. NodeInterface turns each GET or SET request
 * for the camera terminal or processing unit into an extended-control ioctl chosen through
 * kMappings. Exposure mode is converted between the V4L2 menu index and the UVC bitmap.
 * VideoNodeIo wraps the system calls and reports failures as negative errno.
 */
#include "platform/linux/UvcBus.h"

#include "platform/UsbLocation.h"
#include "platform/UvcDescriptors.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::lnx {

using namespace uvc::transport;

int VideoNodeIo::open(const QByteArray& path)
{
    // Non-blocking, so opening a node does not wait on the driver. Failure returns -errno instead
    // of -1.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

void VideoNodeIo::close(int fd)
{
    ::close(fd);
}

// Retries while a signal interrupts the call. Any non-negative result becomes 0, and failures
// become -errno.
int VideoNodeIo::ioctl(int fd, unsigned long request, void* arg)
{
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

namespace {

enum class Kind { Value, Boolean, ExposureMode };

// terminal selects the camera terminal (true) or the processing unit (false). selector is the UVC
// control selector. size is the UVC byte length of the value. isSigned marks values read as signed
// on SET_CUR.
struct Mapping {
    bool terminal;
    quint8 selector;
    quint32 cid;
    int size;
    bool isSigned;
    Kind kind;
};

// The controls uvcvideo maps to standard V4L2 controls, by unit and selector.
constexpr Mapping kMappings[] = {
    {true, 0x02, V4L2_CID_EXPOSURE_AUTO, 1, false, Kind::ExposureMode},
    {true, 0x03, V4L2_CID_EXPOSURE_AUTO_PRIORITY, 1, false, Kind::Value},
    {true, 0x04, V4L2_CID_EXPOSURE_ABSOLUTE, 4, false, Kind::Value},
    {true, 0x06, V4L2_CID_FOCUS_ABSOLUTE, 2, false, Kind::Value},
    {true, 0x08, V4L2_CID_FOCUS_AUTO, 1, false, Kind::Boolean},
    {true, 0x09, V4L2_CID_IRIS_ABSOLUTE, 2, false, Kind::Value},
    {true, 0x0B, V4L2_CID_ZOOM_ABSOLUTE, 2, false, Kind::Value},
    {true, 0x11, V4L2_CID_PRIVACY, 1, false, Kind::Boolean},
    {false, 0x01, V4L2_CID_BACKLIGHT_COMPENSATION, 2, false, Kind::Value},
    {false, 0x02, V4L2_CID_BRIGHTNESS, 2, true, Kind::Value},
    {false, 0x03, V4L2_CID_CONTRAST, 2, false, Kind::Value},
    {false, 0x04, V4L2_CID_GAIN, 2, false, Kind::Value},
    // The menu index is the UVC value.
    {false, 0x05, V4L2_CID_POWER_LINE_FREQUENCY, 1, false, Kind::Value},
    {false, 0x06, V4L2_CID_HUE, 2, true, Kind::Value},
    {false, 0x07, V4L2_CID_SATURATION, 2, false, Kind::Value},
    {false, 0x08, V4L2_CID_SHARPNESS, 2, false, Kind::Value},
    {false, 0x09, V4L2_CID_GAMMA, 2, false, Kind::Value},
    {false, 0x0A, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2, false, Kind::Value},
    {false, 0x0B, V4L2_CID_AUTO_WHITE_BALANCE, 1, false, Kind::Boolean},
    {false, 0x10, V4L2_CID_HUE_AUTO, 1, false, Kind::Boolean},
};

// V4L2's exposure menu and the UVC mode bitmap: auto, manual, shutter priority, aperture priority.
constexpr quint8 kModeBits[] = {2, 1, 4, 8};

std::optional<qint64> modeBit(qint64 menuIndex)
{
    if (menuIndex < 0 || menuIndex > 3)
        return std::nullopt;
    return kModeBits[menuIndex];
}

// The inverse of modeBit: bit 4 gives index 2. A value that is not exactly one of the four bits,
// such as 3, gives nothing.
std::optional<qint64> menuIndexOf(qint64 bit)
{
    for (int i = 0; i < 4; ++i) {
        if (kModeBits[i] == bit)
            return i;
    }
    return std::nullopt;
}

// Takes the negative errno from VideoNodeIo. Invalid or out-of-range requests come back as a
// stall, and unlisted errors as Other.
Status statusOf(int error)
{
    switch (-error) {
    case EINVAL:
    case ERANGE:
    case EPIPE:
    case EILSEQ:
        return Status::Stall;
    case EACCES:
    case EPERM:
        return Status::Access;
    case EBUSY:
        return Status::Busy;
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return Status::NoDevice;
    case ETIMEDOUT:
        return Status::Timeout;
    default:
        return Status::Other;
    }
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString readText(const QString& path)
{
    return QString::fromUtf8(readFile(path)).trimmed();
}

// sysfs attributes are hex text without a prefix, so "0e" reads as 0x0E. A missing or empty file
// gives nothing.
std::optional<quint32> readHex(const QString& path)
{
    bool ok = false;
    const quint32 value = readText(path).toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

class NodeInterface final : public Interface {
public:
    // When the descriptors name no camera terminal or processing unit, the default ids 1 and 2
    // stay in force.
    NodeInterface(std::shared_ptr<VideoNodeIo> io, QStringList interfaceDirs, QString devRoot, quint8 number,
        const QByteArray& descriptors)
        : _io(std::move(io))
        , _interfaceDirs(std::move(interfaceDirs))
        , _devRoot(std::move(devRoot))
        , _number(number)
    {
        // The controller addresses the units this walk finds; any other walk
        // would have the node refuse its requests.
        const VideoControlUnits units = parseVideoControlUnits(descriptors);
        if (units.cameraTerminal)
            _terminalId = units.cameraTerminal->id;
        if (units.processingUnit)
            _processingUnitId = units.processingUnit->id;
    }

    ~NodeInterface() override
    {
        if (_fd >= 0)
            _io->close(_fd);
    }

    OpenResult open() override
    {
        // A node already open is reused.
        if (_fd >= 0)
            return OpenResult::Opened;
        // Tries the video4linux entries of each interface directory in order, opening the same
        // name under devRoot. The first node whose capabilities include video capture is kept, and
        // every other node opened here is closed. Per-node device caps are used when the driver
        // reports them, otherwise the whole device's caps.
        for (const QString& dir : _interfaceDirs) {
            QDir nodes(dir + QStringLiteral("/video4linux"));
            for (const QString& node : nodes.entryList({QStringLiteral("video*")}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
                const int fd = _io->open(QFile::encodeName(_devRoot + QLatin1Char('/') + node));
                if (fd < 0)
                    continue;
                v4l2_capability caps{};
                const quint32 wanted = V4L2_CAP_VIDEO_CAPTURE;
                if (_io->ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0
                    && ((caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities) & wanted) {
                    _fd = fd;
                    return OpenResult::Opened;
                }
                _io->close(fd);
            }
        }
        qWarning().noquote() << "uvc: no V4L2 capture node for" << _interfaceDirs.value(0);
        return OpenResult::Failed;
    }

    bool close() override
    {
        if (_fd < 0)
            return false;
        _io->close(_fd);
        _fd = -1;
        return true;
    }

    // The timeout is not used, because the ioctls run synchronously. transferred is 0 unless the
    // request succeeded.
    Status control(const Setup& setup, quint8* data, int* transferred, std::chrono::milliseconds) override
    {
        int moved = 0;
        const Status status = run(setup, data, &moved);
        if (transferred)
            *transferred = status == Status::Ok ? moved : 0;
        return status;
    }

private:
    Status run(const Setup& setup, quint8* data, int* moved)
    {
        if (_fd < 0)
            return Status::Access;
        // wIndex carries the unit id in its high byte and the interface number in its low byte.
        // Example: wIndex 0x0200 on interface 0 addresses unit 2.
        const quint8 unit = quint8(setup.wIndex >> 8);
        // wValue carries the selector in its high byte, and its low byte must be 0. A request for
        // any other interface or unit stalls.
        if (quint8(setup.wIndex) != _number || (setup.wValue & 0xFF) != 0 || (unit != _terminalId && unit != _processingUnitId))
            return Status::Stall;
        const bool terminal = unit == _terminalId;
        const quint8 selector = quint8(setup.wValue >> 8);
        // kMappings has at most one entry for each unit and selector pair, so the loop finds the
        // only match or none.
        const Mapping* m = nullptr;
        for (const Mapping& candidate : kMappings) {
            if (candidate.terminal == terminal && candidate.selector == selector)
                m = &candidate;
        }
        if (!m)
            return Status::Stall;
        const bool isSet = setup.bRequest == kSetCur;
        // SET_CUR must use the set request type and every other request the get type; a mismatch
        // stalls.
        if (setup.bmRequestType != (isSet ? kRequestTypeSet : kRequestTypeGet))
            return Status::Stall;

        v4l2_query_ext_ctrl query{};
        query.id = m->cid;
        // A control the driver does not offer fails here. statusOf maps that error, for example
        // EINVAL to a stall.
        if (const int error = _io->ioctl(_fd, VIDIOC_QUERY_EXT_CTRL, &query))
            return statusOf(error);
        if (query.flags & V4L2_CTRL_FLAG_DISABLED)
            return Status::Stall;

        if (setup.bRequest == kGetInfo) {
            if (setup.wLength != 1)
                return Status::Stall;
            // Bit 0: the value can be read. Bit 1: it can be set. Bit 2: inactive, for example
            // under an automatic mode. Bit 3: it changes on its own. Example: a read-only volatile
            // control gives 0x09.
            quint8 info = 0;
            if (!(query.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
                info |= 0x01;
            if (!(query.flags & V4L2_CTRL_FLAG_READ_ONLY))
                info |= 0x02;
            if (query.flags & V4L2_CTRL_FLAG_INACTIVE)
                info |= 0x04;
            if (query.flags & V4L2_CTRL_FLAG_VOLATILE)
                info |= 0x08;
            data[0] = info;
            *moved = 1;
            return Status::Ok;
        }
        if (setup.bRequest == kGetLen) {
            if (setup.wLength != 2)
                return Status::Stall;
            // The length comes from the table's UVC size, not from anything V4L2 reports.
            putLittleEndian(data, 2, m->size);
            *moved = 2;
            return Status::Ok;
        }
        // Every later request must move exactly the control's UVC size, for example 2 bytes for
        // brightness.
        if (setup.wLength != m->size)
            return Status::Stall;
        const auto reply = [&](qint64 value) {
            putLittleEndian(data, m->size, value);
            *moved = m->size;
            return Status::Ok;
        };

        switch (setup.bRequest) {
        case kGetMin:
        case kGetMax:
            // Only plain values have a range; booleans and exposure mode stall.
            if (m->kind != Kind::Value)
                return Status::Stall;
            return reply(setup.bRequest == kGetMin ? query.minimum : query.maximum);
        case kGetRes:
            if (m->kind == Kind::Boolean)
                return Status::Stall;
            // For exposure mode the resolution is the bitmap of modes the menu offers.
            if (m->kind == Kind::ExposureMode)
                return reply(supportedModes(query));
            return reply(qint64(query.step));
        case kGetDef:
            if (m->kind == Kind::ExposureMode) {
                const auto bit = modeBit(query.default_value);
                return bit ? reply(*bit) : Status::Stall;
            }
            return reply(query.default_value);
        case kGetCur: {
            v4l2_ext_control control{};
            control.id = m->cid;
            v4l2_ext_controls controls{};
            controls.which = V4L2_CTRL_WHICH_CUR_VAL;
            controls.count = 1;
            controls.controls = &control;
            if (const int error = _io->ioctl(_fd, VIDIOC_G_EXT_CTRLS, &controls))
                return statusOf(error);
            // 64-bit controls carry their value in value64, all others in value.
            const qint64 value = query.type == V4L2_CTRL_TYPE_INTEGER64 ? control.value64 : control.value;
            if (m->kind == Kind::ExposureMode) {
                const auto bit = modeBit(value);
                return bit ? reply(*bit) : Status::Other;
            }
            return reply(value);
        }
        case kSetCur: {
            // Brightness and hue are the entries marked isSigned, so their bytes are read as
            // signed values.
            qint64 value = takeLittleEndian(data, m->size, m->isSigned);
            if (m->kind == Kind::ExposureMode) {
                const auto index = menuIndexOf(value);
                if (!index)
                    return Status::Stall;
                // Example: bit 8 becomes menu index 3 (aperture priority). A value that is not a
                // single known mode stalls without touching the device.
                value = *index;
            }
            v4l2_ext_control control{};
            control.id = m->cid;
            if (query.type == V4L2_CTRL_TYPE_INTEGER64)
                control.value64 = value;
            else
                control.value = qint32(value);
            v4l2_ext_controls controls{};
            controls.which = V4L2_CTRL_WHICH_CUR_VAL;
            controls.count = 1;
            controls.controls = &control;
            if (const int error = _io->ioctl(_fd, VIDIOC_S_EXT_CTRLS, &controls))
                return statusOf(error);
            *moved = m->size;
            return Status::Ok;
        }
        default:
            return Status::Stall;
        }
    }

    // The UVC bitmap of the exposure modes the menu offers.
    qint64 supportedModes(const v4l2_query_ext_ctrl& query)
    {
        qint64 bits = 0;
        // Only menu indices 0..3 have UVC bits, and a negative minimum is skipped. Entries the
        // driver refuses on VIDIOC_QUERYMENU are left out. Example: a menu 0..3 where only 1 and 3
        // answer gives 1|8 = 9.
        for (qint64 i = query.minimum; i <= query.maximum && i <= 3; ++i) {
            if (i < 0)
                continue;
            v4l2_querymenu item{};
            item.id = query.id;
            item.index = quint32(i);
            if (_io->ioctl(_fd, VIDIOC_QUERYMENU, &item) == 0)
                bits |= *modeBit(i);
        }
        return bits;
    }

    std::shared_ptr<VideoNodeIo> _io;
    QStringList _interfaceDirs;
    QString _devRoot;
    quint8 _number;
    // Unit ids used when the descriptors name none.
    quint8 _terminalId = 1;
    quint8 _processingUnitId = 2;
    // -1 while no node is open; run() then answers Access.
    int _fd = -1;
};

} // namespace

// A null io is replaced by a default VideoNodeIo, so _io is never null.
UvcBus::UvcBus(QString sysfsRoot, QString devRoot, std::shared_ptr<VideoNodeIo> io)
    : _sysfsRoot(std::move(sysfsRoot))
    , _devRoot(std::move(devRoot))
    , _io(io ? std::move(io) : std::make_shared<VideoNodeIo>())
{
}

UvcBus::~UvcBus() = default;

QList<DeviceInfo> UvcBus::devices()
{
    QList<DeviceInfo> list;
    const QDir dir(_sysfsRoot + QStringLiteral("/bus/usb/devices"));
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : entries) {
        // Names with a colon, such as 1-2:1.0, are interfaces, not devices.
        if (name.contains(QLatin1Char(':')))
            continue; // an interface
        const QString path = dir.filePath(name);
        DeviceInfo info;
        info.key = name;
        info.locationId = usbLocationIdFromSysfsName(name);
        // Values above 0xFFFF leave the id unset, as does an unreadable file.
        if (const auto v = readHex(path + QStringLiteral("/idVendor")); v && *v <= 0xFFFF)
            info.vendorId = quint16(*v);
        if (const auto p = readHex(path + QStringLiteral("/idProduct")); p && *p <= 0xFFFF)
            info.productId = quint16(*p);
        if (QFile::exists(path + QStringLiteral("/product")))
            info.name = readText(path + QStringLiteral("/product"));
        // Takes the first interface of this device, in name order, with class 0x0E and subclass
        // 0x01. Its number chooses the class descriptors. A device without one is still listed,
        // with no interface set.
        for (const QString& intf : entries) {
            if (!intf.startsWith(name + QLatin1Char(':')))
                continue;
            const QString ipath = dir.filePath(intf);
            if (readHex(ipath + QStringLiteral("/bInterfaceClass")) != 0x0Eu
                || readHex(ipath + QStringLiteral("/bInterfaceSubClass")) != 0x01u)
                continue;
            const auto number = readHex(ipath + QStringLiteral("/bInterfaceNumber"));
            if (!number || *number > 0xFF)
                continue;
            info.videoControlInterface = quint8(*number);
            info.classDescriptors = classDescriptorsAfterInterface(readFile(path + QStringLiteral("/descriptors")), quint8(*number));
            break;
        }
        list.append(info);
    }
    return list;
}

std::unique_ptr<Interface> UvcBus::videoControlInterface(const DeviceInfo& device)
{
    // An empty key, or one with a slash that could leave the sysfs directory, gets no interface.
    if (!device.videoControlInterface || device.key.isEmpty() || device.key.contains(QLatin1Char('/')))
        return nullptr;
    const QDir dir(_sysfsRoot + QStringLiteral("/bus/usb/devices"));
    if (!dir.exists(device.key))
        return nullptr;
    // The video-control interface first: uvcvideo registers its nodes there.
    QStringList interfaceDirs;
    QStringList others;
    // Each "<key>:*" directory goes either to the video-control list or to the others, by its
    // interface number.
    for (const QString& intf : dir.entryList({device.key + QStringLiteral(":*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const auto number = readHex(dir.filePath(intf) + QStringLiteral("/bInterfaceNumber"));
        (number == quint32(*device.videoControlInterface) ? interfaceDirs : others) << dir.filePath(intf);
    }
    // Video-control directories come first and the rest after, so open() searches them in that
    // order.
    interfaceDirs << others;
    return std::make_unique<NodeInterface>(_io, interfaceDirs, _devRoot, *device.videoControlInterface, device.classDescriptors);
}

// Walks the raw descriptor blob, where each descriptor starts with its length and type. Collection
// starts right after the interface descriptor with the given number, alternate setting 0, class
// 0x0E and subclass 0x01. It ends before the next interface, association or configuration
// descriptor, or at the end of the data. The result is empty when no such interface is found.
QByteArray UvcBus::classDescriptorsAfterInterface(const QByteArray& raw, quint8 interfaceNumber)
{
    const auto* b = reinterpret_cast<const quint8*>(raw.constData());
    const qsizetype size = raw.size();
    qsizetype start = -1;
    for (qsizetype at = 0; at + 1 < size;) {
        const quint8 length = b[at];
        // A length below 2 or past the end stops the walk. If a start was found, everything after
        // it is returned.
        if (length < 2 || at + length > size)
            break;
        const quint8 type = b[at + 1];
        // Example: the matching interface is 9 bytes long at offset 18, so start is 27. With the
        // next interface at offset 80, bytes 27 through 79 (53 bytes) are returned.
        if (start >= 0 && (type == 0x04 || type == 0x0B || type == 0x02))
            return raw.mid(start, at - start);
        // Interface descriptor: number, alternate setting, endpoints, class, subclass.
        if (start < 0 && type == 0x04 && length >= 9 && b[at + 2] == interfaceNumber && b[at + 3] == 0
            && b[at + 5] == 0x0E && b[at + 6] == 0x01)
            start = at + length;
        at += length;
    }
    return start >= 0 ? raw.mid(start) : QByteArray();
}

} // namespace platform::lnx
