#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

class SinkQueue;

// The camera extension's side of the virtual camera: its device, the
// device's streams (the second is the sink this application feeds), and the
// sink's client-count property. Thread-safe.
class VirtualCameraHost {
public:
    using ObjectId = quint32; // 0 is never a valid id

    virtual ~VirtualCameraHost() = default;

    virtual QList<ObjectId> devices() const = 0;
    virtual QString deviceUid(ObjectId device) const = 0;
    virtual QList<ObjectId> streams(ObjectId device) const = 0;
    // The stream's buffer queue; `status` 0 on success.
    virtual std::shared_ptr<SinkQueue> copyBufferQueue(ObjectId stream, int* status) = 0;
    // Status 0 on success.
    virtual int startStream(ObjectId device, ObjectId stream) = 0;
    virtual int stopStream(ObjectId device, ObjectId stream) = 0;
    // Drops the frames queued on the sink stream and makes a black frame the
    // one its readers get; returns once a reader that opens from then on
    // gets it first (true), or false after timeoutMs or for another stream.
    virtual bool blankStream(ObjectId stream, int timeoutMs) = 0;
    // The number of clients as decimal text; empty when the property is absent.
    virtual std::optional<QString> clientCount(ObjectId stream) const = 0;
};

} // namespace platform
