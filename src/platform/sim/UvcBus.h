#pragma once

#include "platform/UvcBus.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform::sim {

struct PictureControls;

// The synthetic camera's USB side: one device whose video-control unit
// answers like a typical camera and whose writes act on the simulated picture.
// Tests add devices, rewrite descriptors, inject failures and read the log.
class UvcBus final : public uvc::transport::Bus {
public:
    using DeviceInfo = uvc::transport::DeviceInfo;
    using Setup = uvc::transport::Setup;
    using Status = uvc::transport::Status;
    using OpenResult = uvc::transport::OpenResult;

    static constexpr quint16 kVendorId = 0x7E55;
    static constexpr quint16 kProductId = 0x0C01;
    static constexpr quint8 kInterfaceNumber = 0;
    static const QString kCameraKey; // the synthetic camera's backend key
    static const QString kCameraName;

    explicit UvcBus(std::shared_ptr<PictureControls> picture);
    ~UvcBus() override;

    QList<DeviceInfo> devices() override;
    std::unique_ptr<uvc::transport::Interface> videoControlInterface(const DeviceInfo& device) override;

    // Class-specific descriptors of a typical camera: a video-control header
    // (bcdUVC 1.50), a camera input terminal and a processing unit.
    static QByteArray typicalDescriptors(quint8 terminalId = 1, quint8 processingUnitId = 2);

    // Adds a device that answers like a typical camera with its own picture;
    // `info.key` must be unique. Its unit ids default to 1 and 2.
    void addDevice(const DeviceInfo& info);
    void removeDevice(const QString& key);
    void setDescriptors(const QString& key, const QByteArray& descriptors);
    // The ids the device's unit answers to (the descriptors are not changed).
    void setUnitIds(const QString& key, quint8 terminalId, quint8 processingUnitId);
    // A disconnected device is no longer listed; its open interfaces answer NoDevice.
    void setConnected(const QString& key, bool connected);

    // A failure for the requests it matches (unset fields match anything).
    struct Fault {
        std::optional<quint8> request; // bRequest
        std::optional<quint8> unitId;
        std::optional<quint8> selector;
        Status status = Status::Stall;
        bool shortTransfer = false; // status Ok with one byte fewer than asked
        int count = -1; // requests it still fails; -1: all
    };
    void addFault(const Fault& fault);
    void failNext(int count, Status status = Status::Stall);
    void clearFaults();
    // What the next open answers (default Opened).
    void setOpenResult(OpenResult result);

    struct Request {
        QString key;
        Setup setup;
        QByteArray data; // the bytes sent (SET) or returned (GET)
        Status status = Status::Ok;
    };
    // The most recent requests, oldest first; a long run keeps only the last
    // kLogCapacity, so the simulated product can run for days.
    static constexpr int kLogCapacity = 4096;
    QList<Request> requests() const;
    void clearRequests();
    int openCount() const; // opens that took the interface
    int closeCount() const;

    // The current value of a control of a device's unit, by unit id and selector.
    std::optional<qint64> currentValue(const QString& key, quint8 unitId, quint8 selector) const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace platform::sim
