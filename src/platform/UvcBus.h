#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// The USB side of the USB Video Class stack: devices that offer a
// video-control interface and class-specific control requests to it.
namespace uvc::transport {

struct DeviceInfo {
    QString name; // the product name; null when the device gives none
    quint32 locationId = 0xFFFFFFFFu; // 0xFFFFFFFF: unknown
    quint16 vendorId = 0xFFFF; // 0xFFFF: unknown
    quint16 productId = 0xFFFF;
    std::optional<quint8> videoControlInterface; // none: the device has no controller
    // The descriptors that follow the video-control interface descriptor
    // (its class-specific ones first), as the device reports them.
    QByteArray classDescriptors;
    QString key; // identifies the device to its backend
};

// One control request, encoded as on the bus.
struct Setup {
    quint8 bmRequestType = 0;
    quint8 bRequest = 0;
    quint16 wValue = 0;
    quint16 wIndex = 0;
    quint16 wLength = 0;
};

// Request codes of the video-control interface.
inline constexpr quint8 kRequestTypeSet = 0x21;
inline constexpr quint8 kRequestTypeGet = 0xA1;
inline constexpr quint8 kSetCur = 0x01;
inline constexpr quint8 kGetCur = 0x81;
inline constexpr quint8 kGetMin = 0x82;
inline constexpr quint8 kGetMax = 0x83;
inline constexpr quint8 kGetRes = 0x84;
inline constexpr quint8 kGetLen = 0x85;
inline constexpr quint8 kGetInfo = 0x86;
inline constexpr quint8 kGetDef = 0x87;

enum class OpenResult { Opened, HeldElsewhere, Failed };
enum class Status { Ok, Stall, Timeout, NoDevice, Busy, Access, Other };

// The video-control interface of one device.
class Interface {
public:
    virtual ~Interface() = default;
    // HeldElsewhere: another client has it; requests still go through.
    virtual OpenResult open() = 0;
    virtual bool close() = 0;
    // Sends one request; `data` holds wLength bytes (read for a SET, written
    // for a GET); `transferred` receives the bytes moved.
    virtual Status control(const Setup& setup, quint8* data, int* transferred, std::chrono::milliseconds timeout) = 0;
};

class Bus {
public:
    virtual ~Bus() = default;
    // Every USB device present, with or without a video-control interface.
    virtual QList<DeviceInfo> devices() = 0;
    // Null when the device has no video-control interface or is gone.
    virtual std::unique_ptr<Interface> videoControlInterface(const DeviceInfo& device) = 0;
};

// Control values travel little-endian, `size` bytes wide; signed values are
// sign-extended from their width when read.
void putLittleEndian(quint8* data, int size, qint64 value);
qint64 takeLittleEndian(const quint8* data, int size, bool isSigned);

} // namespace uvc::transport
