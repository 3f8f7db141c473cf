/*
 * Finds UVC cameras on a transport Bus and reads their video-control class descriptors once to
 * learn unit ids and which controls each unit advertises. It then hands out UVCControl objects by
 * name, caching each result, null ones included. Every control request builds a setup packet from
 * the table row's selector and the unit id, and opens the interface lazily. Values go out in USB
 * byte order and come back converted to host order.
 */
#include "media/uvc/UVCController.h"

#include "media/uvc/UVCControl.h"
#include "platform/UvcDescriptors.h"

#include <cstdio>

namespace uvc {

using namespace transport;

namespace {

std::map<std::string, int> mapping(const std::vector<std::pair<const char*, int>>& bits)
{
    std::map<std::string, int> m;
    for (const auto& [name, bit] : bits)
        m.emplace(name, bit);
    return m;
}

// Whether a control is missing from a unit's bitmap.
bool missingFrom(const std::optional<QByteArray>& bitmap, const std::map<std::string, int>& bits, const std::string& name)
{
    if (!bitmap)
        return false; // no bitmap: assumed available
    const auto it = bits.find(name);
    if (it == bits.end())
        return true;
    // Bit n sits in byte n/8 at bit n%8; for example, auto-focus bit 17 is byte 2, mask 0x02. A
    // name with no bit, or a bitmap too short to hold the bit, counts as missing.
    const int byte = it->second / 8;
    if (byte >= bitmap->size())
        return true;
    return (quint8(bitmap->at(byte)) & (1u << (it->second % 8))) == 0;
}

} // namespace

const std::map<std::string, int>& UVCController::terminalControlEnableMapping()
{
    // Bit positions within the camera terminal's controls bitmap. Bits 15 and 16 have no entry
    // here, so no name maps to them.
    static const auto m = mapping({{UVCTerminalControlScanningMode, 0}, {UVCTerminalControlAutoExposureMode, 1},
        {UVCTerminalControlAutoExposurePriority, 2}, {UVCTerminalControlExposureTimeAbsolute, 3},
        {UVCTerminalControlExposureTimeRelative, 4}, {UVCTerminalControlFocusAbsolute, 5},
        {UVCTerminalControlFocusRelative, 6}, {UVCTerminalControlIrisAbsolute, 7}, {UVCTerminalControlIrisRelative, 8},
        {UVCTerminalControlZoomAbsolute, 9}, {UVCTerminalControlZoomRelative, 10},
        {UVCTerminalControlPanTiltAbsolute, 11}, {UVCTerminalControlPanTiltRelative, 12},
        {UVCTerminalControlRollAbsolute, 13}, {UVCTerminalControlRollRelative, 14}, {UVCTerminalControlAutoFocus, 17},
        {UVCTerminalControlPrivacy, 18}, {UVCTerminalControlFocusSimple, 19}, {UVCTerminalControlWindow, 20},
        {UVCTerminalControlRegionOfInterest, 21}});
    return m;
}

const std::map<std::string, int>& UVCController::processingUnitControlEnableMapping()
{
    // Bit positions within the processing unit's controls bitmap. This order differs from table
    // order: backlight compensation is row 20 but bit 8.
    static const auto m = mapping({{UVCProcessingUnitControlBrightness, 0}, {UVCProcessingUnitControlContrast, 1},
        {UVCProcessingUnitControlHue, 2}, {UVCProcessingUnitControlSaturation, 3}, {UVCProcessingUnitControlSharpness, 4},
        {UVCProcessingUnitControlGamma, 5}, {UVCProcessingUnitControlWhiteBalanceTemperature, 6},
        {UVCProcessingUnitControlWhiteBalanceComponent, 7}, {UVCProcessingUnitControlBacklightCompensation, 8},
        {UVCProcessingUnitControlGain, 9}, {UVCProcessingUnitControlPowerLineFrequency, 10},
        {UVCProcessingUnitControlAutoHue, 11}, {UVCProcessingUnitControlAutoWhiteBalanceTemperature, 12},
        {UVCProcessingUnitControlAutoWhiteBalanceComponent, 13}, {UVCProcessingUnitControlDigitalMultiplier, 14},
        {UVCProcessingUnitControlDigitalMultiplierLimit, 15}, {UVCProcessingUnitControlAnalogVideoStandard, 16},
        {UVCProcessingUnitControlAnalogLockStatus, 17}, {UVCProcessingUnitControlAutoContrast, 18}});
    return m;
}

std::vector<std::shared_ptr<UVCController>> UVCController::uvcControllers(Bus& bus)
{
    std::vector<std::shared_ptr<UVCController>> list;
    // Devices for which uvcControllerWithService returns null, such as those without a
    // video-control interface, are skipped.
    for (const DeviceInfo& device : bus.devices()) {
        if (auto controller = uvcControllerWithService(bus, device))
            list.push_back(std::move(controller));
    }
    return list;
}

std::shared_ptr<UVCController> UVCController::uvcControllerWithService(Bus& bus, const DeviceInfo& device)
{
    // findControllerInterface is a member that fills fields of the controller, so the object is
    // built first and dropped if no interface is found.
    std::shared_ptr<UVCController> controller(new UVCController(device.locationId, device.vendorId, device.productId));
    controller->_deviceName = device.name;
    if (!controller->findControllerInterface(bus, device))
        return nullptr;
    return controller;
}

std::shared_ptr<UVCController> UVCController::uvcControllerWithLocationId(Bus& bus, quint32 locationId)
{
    for (const DeviceInfo& device : bus.devices()) {
        // Only the first device at this location is tried. If it has no video-control interface
        // the result is null, even if a later device also matched.
        if (device.locationId == locationId)
            return uvcControllerWithService(bus, device);
    }
    return nullptr;
}

std::shared_ptr<UVCController> UVCController::uvcControllerWithVendorId(Bus& bus, quint16 vendorId, quint16 productId)
{
    for (const DeviceInfo& device : bus.devices()) {
        // Only the first device with this vendor and product pair is tried, so of two identical
        // cameras the second is never reached.
        if (device.vendorId == vendorId && device.productId == productId)
            return uvcControllerWithService(bus, device);
    }
    return nullptr;
}

UVCController::UVCController(quint32 locationId, quint16 vendorId, quint16 productId)
    : _locationId(locationId)
    , _vendorId(vendorId)
    , _productId(productId)
    , _unitIds{{kUVCInputTerminalIdKey, 1}, {kUVCProcessingUnitIdKey, 2}}
{
}

UVCController::~UVCController()
{
    // Controls go first because each one keeps a raw pointer to this controller. The close
    // afterwards is skipped when the open reported the interface as held elsewhere.
    _controls.clear();
    if (_controllerInterface)
        setIsInterfaceOpen(false);
}

bool UVCController::findControllerInterface(Bus& bus, const DeviceInfo& device)
{
    if (!device.videoControlInterface)
        return false;
    _controllerInterface = bus.videoControlInterface(device);
    if (!_controllerInterface)
        return false;
    _videoInterfaceIndex = *device.videoControlInterface;
    walkClassDescriptors(device.classDescriptors);
    return true;
}

// The same walk as the node's own (it refuses requests to any other unit).
void UVCController::walkClassDescriptors(const QByteArray& bytes)
{
    const VideoControlUnits units = parseVideoControlUnits(bytes);
    // A version of 0 keeps the default unit ids and leaves both bitmaps empty, so missingFrom
    // treats every control as available.
    if (units.uvcVersion == 0)
        return;
    _uvcVersion = units.uvcVersion;
    if (units.processingUnit) {
        _unitIds[kUVCProcessingUnitIdKey] = units.processingUnit->id;
        _processingUnitControlsAvailable = units.processingUnit->controls;
    }
    if (units.cameraTerminal) {
        _unitIds[kUVCInputTerminalIdKey] = units.cameraTerminal->id;
        _terminalControlsAvailable = units.cameraTerminal->controls;
    }
}

bool UVCController::controlIsNotAvailable(const QString& name) const
{
    const size_t index = controlIndexForString(name);
    if (index == kUVCNoControl)
        return true;
    const std::string key = name.toStdString();
    switch (uvcControlTable()[index].unitType) {
    case UVCUnitType::ProcessingUnit:
        return missingFrom(_processingUnitControlsAvailable, processingUnitControlEnableMapping(), key);
    case UVCUnitType::CameraTerminal:
        return missingFrom(_terminalControlsAvailable, terminalControlEnableMapping(), key);
    }
    return true;
}

UVCControl* UVCController::controlWithName(const QString& name)
{
    // A cached entry may be null: a control found unavailable, or whose GET_INFO failed, is stored
    // as null and never probed again.
    const auto cached = _controls.find(name);
    if (cached != _controls.end())
        return cached->second.get();
    std::unique_ptr<UVCControl> control;
    if (!controlIsNotAvailable(name))
        control = UVCControl::create(name, this, controlIndexForString(name));
    // The map keeps ownership, so the returned pointer stays valid until the controller is
    // destroyed.
    return _controls.emplace(name, std::move(control)).first->second.get();
}

uint8_t UVCController::unitId(const std::string& key) const
{
    const auto it = _unitIds.find(key);
    return it == _unitIds.end() ? 0 : it->second;
}

bool UVCController::capabilities(uint64_t* capabilities, size_t controlIndex)
{
    if (controlIndex >= kUVCControlCount)
        return false;
    const UVCControlRow& row = uvcControlTable()[controlIndex];
    uint8_t info = 0;
    // GET_INFO returns one byte. It replaces the low byte of *capabilities and leaves the higher
    // bits alone.
    if (!getData(&info, kGetInfo, 1, row.selector, unitId(row.unitIdKey)))
        return false;
    *capabilities = (*capabilities & ~uint64_t(0xFF)) | info;
    return true;
}

void UVCController::getLowValue(std::optional<UVCValue>& low, std::optional<UVCValue>& high,
    std::optional<UVCValue>& stepSize, std::optional<UVCValue>& defaultValue, uint64_t* capabilities, size_t controlIndex)
{
    if (controlIndex >= kUVCControlCount)
        return;
    const UVCControlRow& row = uvcControlTable()[controlIndex];
    const uint8_t unit = unitId(row.unitIdKey);
    // Fetches only into an engaged optional, with a length equal to the value's byte size, and
    // converts USB to host byte order in place.
    const auto fetch = [&](std::optional<UVCValue>& value, uint8_t request) {
        if (!value)
            return false;
        if (!getData(value->valuePtr(), request, uint16_t(value->byteSize()), row.selector, unit))
            return false;
        value->valueType()->byteSwapUSBToHostEndian(value->valuePtr());
        return true;
    };
    // A range needs both ends. Max is not asked for if min fails, and if either fails both are
    // reset, so a half range never survives.
    if (fetch(low, kGetMin) && fetch(high, kGetMax)) {
        *capabilities |= 0x100;
    } else {
        low.reset();
        high.reset();
    }
    if (fetch(stepSize, kGetRes))
        *capabilities |= 0x200;
    else
        stepSize.reset();
    if (fetch(defaultValue, kGetDef))
        *capabilities |= 0x400;
    else
        defaultValue.reset();
}

bool UVCController::getValue(UVCValue& value, size_t controlIndex)
{
    if (controlIndex >= kUVCControlCount)
        return false;
    const UVCControlRow& row = uvcControlTable()[controlIndex];
    // The request length is the type's byte size, so a device that answers fewer bytes fails the
    // call through sendControlRequest's length check.
    if (!getData(value.valuePtr(), kGetCur, uint16_t(value.byteSize()), row.selector, unitId(row.unitIdKey)))
        return false;
    value.valueType()->byteSwapUSBToHostEndian(value.valuePtr());
    return true;
}

bool UVCController::setValue(UVCValue& value, size_t controlIndex)
{
    if (controlIndex >= kUVCControlCount)
        return false;
    const UVCControlRow& row = uvcControlTable()[controlIndex];
    // Swapped to USB order for the transfer and back afterwards, whether or not the transfer
    // succeeded, so the caller's value is in host order on return.
    value.byteSwapHostToUSBEndian();
    const bool ok = setData(value.valuePtr(), uint16_t(value.byteSize()), row.selector, unitId(row.unitIdKey));
    value.byteSwapUSBToHostEndian();
    return ok;
}

bool UVCController::getData(void* data, uint8_t request, uint16_t length, uint8_t selector, uint8_t unitId)
{
    // wValue carries the selector in its high byte, and wIndex carries the unit id above the
    // interface number. For example, selector 0x02 on unit 2 of interface 0 gives wValue 0x0200
    // and wIndex 0x0200.
    const Setup setup{kRequestTypeGet, request, uint16_t(selector << 8), uint16_t((unitId << 8) | _videoInterfaceIndex), length};
    return sendControlRequest(setup, data);
}

bool UVCController::setData(void* data, uint16_t length, uint8_t selector, uint8_t unitId)
{
    const Setup setup{kRequestTypeSet, kSetCur, uint16_t(selector << 8), uint16_t((unitId << 8) | _videoInterfaceIndex), length};
    return sendControlRequest(setup, data);
}

bool UVCController::sendControlRequest(const Setup& setup, void* data)
{
    if (!_controllerInterface)
        return false;
    // Opened lazily on the first request; it stays open until the controller asks to close it.
    if (!_isInterfaceOpen)
        setIsInterfaceOpen(true);
    if (!_isInterfaceOpen)
        return false;
    int transferred = 0;
    const Status status = _controllerInterface->control(setup, static_cast<quint8*>(data), &transferred, kRequestTimeout);
    if (status != Status::Ok)
        return false;
    // A short read would leave stale bytes in the value.
    return setup.bRequest == kSetCur || transferred == setup.wLength;
}

void UVCController::setIsInterfaceOpen(bool open)
{
    // Asking for the state already held, or having no interface, does nothing.
    if (open == _isInterfaceOpen || !_controllerInterface)
        return;
    if (open) {
        switch (_controllerInterface->open()) {
        case OpenResult::Opened:
            _isInterfaceOpen = true;
            _shouldNotCloseInterface = false;
            break;
        case OpenResult::HeldElsewhere:
            _isInterfaceOpen = true;
            // Treated as open for requests, but _shouldNotCloseInterface makes every later close
            // request a no-op.
            _shouldNotCloseInterface = true;
            break;
        case OpenResult::Failed:
            // The state stays closed, so sendControlRequest fails this request and tries to open
            // again on the next one.
            break;
        }
        return;
    }
    if (_shouldNotCloseInterface)
        return;
    // If close fails, the interface stays marked open.
    if (_controllerInterface->close()) {
        _isInterfaceOpen = false;
        _shouldNotCloseInterface = false;
    }
}

std::string UVCController::description() const
{
    char text[512];
    std::snprintf(text, sizeof text,
        "UVCController@%p { device: \"%s\"; vendor-id: 0x%04x; product-id: 0x%04x; location-id: 0x%08x; "
        "uvc-version: 0x%04x; interface: %u%s }",
        static_cast<const void*>(this), _deviceName.toUtf8().constData(), _vendorId, _productId, _locationId,
        _uvcVersion, unsigned(_videoInterfaceIndex), _isInterfaceOpen ? " ; is-open" : "");
    return text;
}

} // namespace uvc
