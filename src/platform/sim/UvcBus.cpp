/*
 * Simulates a bus of USB Video Class cameras. One shared State, guarded by a single QMutex, holds
 * the devices, queued faults, the result opens return, a bounded request log and open/close
 * counters. SimInterface keeps a shared pointer to that State and routes each control request
 * through connection and open checks, then an optional fault, then State::answer. answer validates
 * the setup packet against the device's control table, replies in little-endian form, or stores a
 * SET_CUR value and mirrors it into PictureControls for the frame generator. Tests drive
 * everything through UvcBus' setters and read results through requests and currentValue.
 */
#include "platform/sim/UvcBus.h"

#include "platform/sim/PictureControls.h"

#include <QMutex>

#include <cstring>
#include <map>

namespace platform::sim {

using namespace uvc::transport;

const QString UvcBus::kCameraKey = QStringLiteral("sim-camera");
const QString UvcBus::kCameraName = QStringLiteral("Tessary Camera Pro");

namespace {

// Value controls have a range, Boolean ones take 0 or 1, and Mode ones take a single bit out of
// the mask kept in res.
enum class Kind { Value, Boolean, Mode };
enum class Unit { Terminal, Processing };

// Automatic modes that lock a value control while they are on.
enum class Lock { None, AutoFocus, AutoWhiteBalance, AutoExposure };

// size is the byte count on the wire; cur starts equal to def in the typical table.
struct Control {
    Unit unit;
    quint8 selector;
    int size;
    bool isSigned;
    Kind kind;
    qint64 min, max, res, def, cur;
    Lock lock = Lock::None;
};

// Selectors of the typical camera's controls.
constexpr quint8 kCtAutoExposureMode = 0x02;
constexpr quint8 kCtExposureTime = 0x04;
constexpr quint8 kCtFocus = 0x06;
constexpr quint8 kCtAutoFocus = 0x08;
constexpr quint8 kCtZoom = 0x0B;
constexpr quint8 kPuBacklight = 0x01;
constexpr quint8 kPuBrightness = 0x02;
constexpr quint8 kPuContrast = 0x03;
constexpr quint8 kPuPowerLine = 0x05;
constexpr quint8 kPuSaturation = 0x07;
constexpr quint8 kPuSharpness = 0x08;
constexpr quint8 kPuWhiteBalance = 0x0A;
constexpr quint8 kPuAutoWhiteBalance = 0x0B;

// Every device starts from this table, keyed by unit and selector so answer can look a control up
// straight from the setup packet.
std::map<std::pair<Unit, quint8>, Control> typicalControls()
{
    const Control list[] = {
        {Unit::Terminal, kCtAutoExposureMode, 1, false, Kind::Mode, 0, 0, 0x09, 8, 8},
        {Unit::Terminal, kCtExposureTime, 4, false, Kind::Value, 3, 2041, 1, 166, 166, Lock::AutoExposure},
        {Unit::Terminal, kCtFocus, 2, false, Kind::Value, 0, 1023, 1, 0, 0, Lock::AutoFocus},
        {Unit::Terminal, kCtAutoFocus, 1, false, Kind::Boolean, 0, 1, 1, 1, 1},
        {Unit::Terminal, kCtZoom, 2, false, Kind::Value, 0, 60, 1, 0, 0},
        {Unit::Processing, kPuBacklight, 2, false, Kind::Value, 0, 1, 1, 0, 0},
        {Unit::Processing, kPuBrightness, 2, true, Kind::Value, -64, 64, 1, 0, 0},
        {Unit::Processing, kPuContrast, 2, false, Kind::Value, 0, 95, 1, 32, 32},
        {Unit::Processing, kPuPowerLine, 1, false, Kind::Value, 0, 2, 1, 0, 0},
        {Unit::Processing, kPuSaturation, 2, false, Kind::Value, 0, 100, 1, 52, 52},
        {Unit::Processing, kPuSharpness, 2, false, Kind::Value, 1, 7, 1, 2, 2},
        {Unit::Processing, kPuWhiteBalance, 2, false, Kind::Value, 2800, 6500, 1, 4600, 4600, Lock::AutoWhiteBalance},
        {Unit::Processing, kPuAutoWhiteBalance, 1, false, Kind::Boolean, 0, 1, 1, 1, 1},
    };
    std::map<std::pair<Unit, quint8>, Control> controls;
    for (const Control& c : list)
        controls.emplace(std::make_pair(c.unit, c.selector), c);
    return controls;
}

} // namespace

// picture is written by show whenever a control is set; the bus's built-in camera shares it with
// the frame generator, and addDevice gives each new device its own.
struct SimDevice {
    DeviceInfo info;
    quint8 terminalId = 1;
    quint8 processingUnitId = 2;
    bool connected = true;
    std::map<std::pair<Unit, quint8>, Control> controls = typicalControls();
    std::shared_ptr<PictureControls> picture;
};

struct UvcBus::State {
    mutable QMutex mutex;
    QList<SimDevice> devices;
    QList<Fault> faults;
    OpenResult openResult = OpenResult::Opened;
    QList<Request> log;
    int opens = 0;
    int closes = 0;

    // Linear search, first match wins, so a duplicate key shadows later devices. The pointer is
    // only usable while the mutex is held and the list is unchanged.
    SimDevice* find(const QString& key)
    {
        for (SimDevice& d : devices) {
            if (d.info.key == key)
                return &d;
        }
        return nullptr;
    }

    const SimDevice* find(const QString& key) const
    {
        return const_cast<State*>(this)->find(key);
    }

    // Fault fields left unset match any request, and the first matching fault in insertion order
    // wins. A positive count is used up one hit at a time and the fault is removed at zero, so
    // failNext(2, s) hits the next two requests. A count of 0 or below never expires.
    std::optional<Fault> takeFault(const Setup& setup)
    {
        // Unit id and selector come from the high bytes, matching how answer reads them.
        const quint8 unit = quint8(setup.wIndex >> 8);
        const quint8 selector = quint8(setup.wValue >> 8);
        for (int i = 0; i < faults.size(); ++i) {
            Fault& f = faults[i];
            if ((f.request && *f.request != setup.bRequest) || (f.unitId && *f.unitId != unit)
                || (f.selector && *f.selector != selector))
                continue;
            const Fault hit = f;
            if (f.count > 0 && --f.count == 0)
                faults.removeAt(i);
            return hit;
        }
        return std::nullopt;
    }

    // Applies a written value to the picture the device draws.
    static void show(SimDevice& device, const Control& c)
    {
        PictureControls& p = *device.picture;
        const auto value = int(c.cur);
        if (c.unit == Unit::Processing) {
            switch (c.selector) {
            case kPuBrightness: p.brightness = value; break;
            case kPuContrast: p.contrast = value; break;
            case kPuSaturation: p.saturation = value; break;
            case kPuWhiteBalance: p.whiteBalance = value; break;
            // Turning automatic white balance on shows 4600; turning it off restores the manual
            // value. While it is on, writes to the manual control stall through locked, so the
            // picture stays at 4600.
            case kPuAutoWhiteBalance: {
                const Control& wb = device.controls.at({Unit::Processing, kPuWhiteBalance});
                // Automatic white balance renders neutral.
                p.whiteBalance = value ? 4600 : int(wb.cur);
                break;
            }
            default: break;
            }
        } else if (c.selector == kCtZoom) {
            p.zoom = value;
        }
    }

    // Reports whether an automatic mode currently holds this value control. For example, the
    // exposure mode defaults to 8, which keeps the exposure time locked; writing mode 1 releases
    // it.
    bool locked(const SimDevice& device, const Control& c) const
    {
        switch (c.lock) {
        case Lock::None: return false;
        case Lock::AutoFocus: return device.controls.at({Unit::Terminal, kCtAutoFocus}).cur != 0;
        case Lock::AutoWhiteBalance: return device.controls.at({Unit::Processing, kPuAutoWhiteBalance}).cur != 0;
        case Lock::AutoExposure: {
            // Manual (1) and shutter priority (4) leave the exposure time to the host.
            const qint64 mode = device.controls.at({Unit::Terminal, kCtAutoExposureMode}).cur;
            return mode != 1 && mode != 4;
        }
        }
        return false;
    }

    // The checks run in a fixed order: interface number, unit id, a zero low byte of wValue, a
    // known control, then the request type for the direction. GET_INFO and GET_LEN need fixed
    // lengths, and every other request needs wLength equal to the control's size. Any failure
    // answers Stall with nothing transferred.
    Status answer(SimDevice& device, const Setup& setup, quint8* data, int* transferred)
    {
        *transferred = 0;
        if (quint8(setup.wIndex & 0xFF) != kInterfaceNumber)
            return Status::Stall;
        const quint8 unitId = quint8(setup.wIndex >> 8);
        Unit unit;
        if (unitId == device.terminalId)
            unit = Unit::Terminal;
        else if (unitId == device.processingUnitId)
            unit = Unit::Processing;
        else
            return Status::Stall;
        if ((setup.wValue & 0xFF) != 0)
            return Status::Stall;
        const auto it = device.controls.find({unit, quint8(setup.wValue >> 8)});
        if (it == device.controls.end())
            return Status::Stall;
        Control& c = it->second;
        const bool isSet = setup.bRequest == kSetCur;
        if (setup.bmRequestType != (isSet ? kRequestTypeSet : kRequestTypeGet))
            return Status::Stall;

        const auto reply = [&](qint64 value) {
            putLittleEndian(data, c.size, value);
            *transferred = c.size;
            return Status::Ok;
        };
        if (setup.bRequest == kGetInfo) {
            if (setup.wLength != 1)
                return Status::Stall;
            // GET and SET supported; bit 2 while an automatic mode holds the value.
            data[0] = quint8(0x03 | (locked(device, c) ? 0x04 : 0));
            *transferred = 1;
            return Status::Ok;
        }
        if (setup.bRequest == kGetLen) {
            if (setup.wLength != 2)
                return Status::Stall;
            putLittleEndian(data, 2, c.size);
            *transferred = 2;
            return Status::Ok;
        }
        if (setup.wLength != c.size)
            return Status::Stall;
        switch (setup.bRequest) {
        case kGetCur: return reply(c.cur);
        case kGetDef: return reply(c.def);
        // Minimum and maximum exist only for range controls; resolution stalls for Boolean
        // controls but answers a Mode control's mask.
        case kGetMin: return c.kind == Kind::Value ? reply(c.min) : Status::Stall;
        case kGetMax: return c.kind == Kind::Value ? reply(c.max) : Status::Stall;
        case kGetRes: return c.kind == Kind::Boolean ? Status::Stall : reply(c.res);
        case kSetCur: break;
        default: return Status::Stall;
        }

        const qint64 value = takeLittleEndian(data, c.size, c.isSigned);
        switch (c.kind) {
        case Kind::Boolean:
            if (value != 0 && value != 1)
                return Status::Stall;
            break;
        case Kind::Mode:
            // Exactly one of the supported mode bits.
            if (value == 0 || (value & (value - 1)) != 0 || (value & c.res) == 0)
                return Status::Stall;
            break;
        case Kind::Value:
            // A value held by an automatic mode cannot be written even inside its range.
            if (value < c.min || value > c.max || locked(device, c))
                return Status::Stall;
            break;
        }
        // The value is stored only after every check passes, then mirrored into the device's
        // picture.
        c.cur = value;
        show(device, c);
        *transferred = c.size;
        return Status::Ok;
    }
};

namespace {

class SimInterface final : public Interface {
public:
    SimInterface(std::shared_ptr<UvcBus::State> state, QString key)
        : _state(std::move(state))
        , _key(std::move(key))
    {
    }

    // Fails for a missing or disconnected device; otherwise it returns whatever setOpenResult
    // configured, counting only Opened results.
    OpenResult open() override
    {
        QMutexLocker lock(&_state->mutex);
        const SimDevice* device = _state->find(_key);
        if (!device || !device->connected)
            return OpenResult::Failed;
        _mode = _state->openResult;
        if (_mode == OpenResult::Opened)
            ++_state->opens;
        return _mode;
    }

    // Only an interface that opened successfully can close, and each close is counted once.
    bool close() override
    {
        QMutexLocker lock(&_state->mutex);
        if (_mode != OpenResult::Opened)
            return false;
        _mode = OpenResult::Failed;
        ++_state->closes;
        return true;
    }

    // The timeout is ignored; every request is answered at once under the bus mutex.
    Status control(const Setup& setup, quint8* data, int* transferred, std::chrono::milliseconds) override
    {
        QMutexLocker lock(&_state->mutex);
        int moved = 0;
        Status status;
        SimDevice* device = _state->find(_key);
        const bool isSet = setup.bRequest == kSetCur;
        // SET payload bytes are copied before answering, so the log records what was sent; a GET
        // logs the bytes actually returned.
        const QByteArray sent = isSet ? QByteArray(reinterpret_cast<const char*>(data), setup.wLength) : QByteArray();
        // A missing or disconnected device answers NoDevice before the open state is even looked
        // at.
        if (!device || !device->connected) {
            status = Status::NoDevice;
        } else if (_mode == OpenResult::Failed) {
            // Access also applies after close, which puts _mode back to Failed.
            status = Status::Access; // never opened
        } else if (const auto fault = _state->takeFault(setup)) {
            status = fault->status;
            if (fault->shortTransfer && !isSet) {
                int full = 0;
                status = _state->answer(*device, setup, data, &full);
                moved = std::max(0, full - 1);
            }
        } else {
            status = _state->answer(*device, setup, data, &moved);
        }
        if (transferred)
            *transferred = moved;
        // The log keeps at most kLogCapacity entries, dropping the oldest first.
        if (_state->log.size() >= UvcBus::kLogCapacity)
            _state->log.removeFirst();
        _state->log.append({_key, setup, isSet ? sent : QByteArray(reinterpret_cast<const char*>(data), moved), status});
        return status;
    }

    ~SimInterface() override = default;

private:
    std::shared_ptr<UvcBus::State> _state;
    QString _key;
    OpenResult _mode = OpenResult::Failed;
};

} // namespace

// The bus starts with one connected camera that draws through the given picture controls.
UvcBus::UvcBus(std::shared_ptr<PictureControls> picture)
    : _state(std::make_shared<State>())
{
    SimDevice camera;
    camera.info.name = kCameraName;
    camera.info.locationId = PictureControls::kLocationId;
    camera.info.vendorId = kVendorId;
    camera.info.productId = kProductId;
    camera.info.videoControlInterface = kInterfaceNumber;
    camera.info.classDescriptors = typicalDescriptors();
    camera.info.key = kCameraKey;
    camera.picture = std::move(picture);
    _state->devices.append(std::move(camera));
}

UvcBus::~UvcBus() = default;

// Disconnected devices stay in the state but are hidden here.
QList<DeviceInfo> UvcBus::devices()
{
    QMutexLocker lock(&_state->mutex);
    QList<DeviceInfo> list;
    for (const SimDevice& d : _state->devices) {
        if (d.connected)
            list.append(d.info);
    }
    return list;
}

// Returns null for a device that is missing, disconnected or without a video control interface;
// the interface finds its device by key on every call.
std::unique_ptr<Interface> UvcBus::videoControlInterface(const DeviceInfo& device)
{
    QMutexLocker lock(&_state->mutex);
    const SimDevice* d = _state->find(device.key);
    if (!d || !d->connected || !d->info.videoControlInterface)
        return nullptr;
    return std::make_unique<SimInterface>(_state, device.key);
}

// The five arrays are appended in the order listed; the two unit ids are the only bytes taken from
// the arguments.
QByteArray UvcBus::typicalDescriptors(quint8 terminalId, quint8 processingUnitId)
{
    const quint8 header[] = {13, 0x24, 0x01, 0x50, 0x01, 53, 0, 0x80, 0x8D, 0x5B, 0x00, 1, 1};
    const quint8 terminal[] = {18, 0x24, 0x02, terminalId, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x2A, 0x02, 0x02};
    const quint8 processing[] = {13, 0x24, 0x05, processingUnitId, terminalId, 0, 0, 3, 0x5B, 0x15, 0x04, 0, 0};
    const quint8 output[] = {9, 0x24, 0x03, 3, 0x01, 0x01, 0, processingUnitId, 0};
    // The interrupt endpoint that follows the class-specific block.
    const quint8 endpoint[] = {7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06, 5, 0x25, 0x03, 0x10, 0x00};
    QByteArray bytes;
    for (const auto& [part, size] : {std::pair{header, sizeof header}, {terminal, sizeof terminal},
             {processing, sizeof processing}, {output, sizeof output}, {endpoint, sizeof endpoint}})
        bytes.append(reinterpret_cast<const char*>(part), qsizetype(size));
    return bytes;
}

// A device added here starts with the typical control table; no check is made for an existing key.
void UvcBus::addDevice(const DeviceInfo& info)
{
    QMutexLocker lock(&_state->mutex);
    SimDevice device;
    device.info = info;
    device.picture = std::make_shared<PictureControls>();
    _state->devices.append(std::move(device));
}

// Interfaces still holding the key then answer NoDevice.
void UvcBus::removeDevice(const QString& key)
{
    QMutexLocker lock(&_state->mutex);
    _state->devices.removeIf([&](const SimDevice& d) { return d.info.key == key; });
}

void UvcBus::setDescriptors(const QString& key, const QByteArray& descriptors)
{
    QMutexLocker lock(&_state->mutex);
    if (SimDevice* d = _state->find(key))
        d->info.classDescriptors = descriptors;
}

// Only the ids that answer and currentValue accept change; the descriptors stay as they are until
// setDescriptors.
void UvcBus::setUnitIds(const QString& key, quint8 terminalId, quint8 processingUnitId)
{
    QMutexLocker lock(&_state->mutex);
    if (SimDevice* d = _state->find(key)) {
        d->terminalId = terminalId;
        d->processingUnitId = processingUnitId;
    }
}

void UvcBus::setConnected(const QString& key, bool connected)
{
    QMutexLocker lock(&_state->mutex);
    if (SimDevice* d = _state->find(key))
        d->connected = connected;
}

void UvcBus::addFault(const Fault& fault)
{
    QMutexLocker lock(&_state->mutex);
    _state->faults.append(fault);
}

// With no request, unit or selector set, the fault matches the next count requests of any kind.
void UvcBus::failNext(int count, Status status)
{
    Fault fault;
    fault.status = status;
    fault.count = count;
    addFault(fault);
}

void UvcBus::clearFaults()
{
    QMutexLocker lock(&_state->mutex);
    _state->faults.clear();
}

void UvcBus::setOpenResult(OpenResult result)
{
    QMutexLocker lock(&_state->mutex);
    _state->openResult = result;
}

QList<UvcBus::Request> UvcBus::requests() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->log;
}

void UvcBus::clearRequests()
{
    QMutexLocker lock(&_state->mutex);
    _state->log.clear();
}

int UvcBus::openCount() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->opens;
}

int UvcBus::closeCount() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->closes;
}

// When both ids are equal the terminal wins, as in answer; an unknown device, unit or selector
// gives nullopt.
std::optional<qint64> UvcBus::currentValue(const QString& key, quint8 unitId, quint8 selector) const
{
    QMutexLocker lock(&_state->mutex);
    const SimDevice* d = _state->find(key);
    if (!d || (unitId != d->terminalId && unitId != d->processingUnitId))
        return std::nullopt;
    const Unit unit = unitId == d->terminalId ? Unit::Terminal : Unit::Processing;
    const auto it = d->controls.find({unit, selector});
    if (it == d->controls.end())
        return std::nullopt;
    return it->second.cur;
}

} // namespace platform::sim
