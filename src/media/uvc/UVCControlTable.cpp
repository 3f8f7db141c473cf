/*
 * Holds the fixed table of addressable controls, one row per control, and derives from it a
 * name-to-index map, a name list and a value type per row. The row number is the control's index
 * everywhere: UVCControl and UVCController index this table with it. The map and list are
 * function-local statics, built once on first call. Value types are parsed lazily from each row's
 * type text and cached in a mutex-guarded array, so all controls with the same index share one
 * type object.
 */
#include "media/uvc/UVCControlTable.h"

#include "media/uvc/UVCLog.h"

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

namespace uvc {

namespace {

// The first 20 rows are camera-terminal controls and the last 19 are processing-unit controls.
// Each row's selector is its control number within that unit, and its unit key picks which of the
// controller's unit ids addresses it. This order fixes every control index, so inserting a row
// shifts all later indices.
constexpr UVCControlRow kRows[kUVCControlCount] = {
    {UVCTerminalControlScanningMode, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x01, "{B}"},
    {UVCTerminalControlAutoExposureMode, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x02, "{M1}"},
    {UVCTerminalControlAutoExposurePriority, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x03, "{U1}"},
    {UVCTerminalControlExposureTimeAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x04, "{U4}"},
    {UVCTerminalControlExposureTimeRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x05, "{S1}"},
    {UVCTerminalControlFocusAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x06, "{U2}"},
    {UVCTerminalControlFocusRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x07, "{S1 focus-relative; U1 focus-speed}"},
    {UVCTerminalControlAutoFocus, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x08, "{B}"},
    {UVCTerminalControlIrisAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x09, "{U2}"},
    {UVCTerminalControlIrisRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0A, "{S1}"},
    {UVCTerminalControlZoomAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0B, "{U2}"},
    {UVCTerminalControlZoomRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0C, "{S1 zoom; B digital-zoom; U1 speed}"},
    {UVCTerminalControlPanTiltAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0D, "{S4 pan; S4 tilt}"},
    {UVCTerminalControlPanTiltRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0E, "{S1 pan-relative; U1 pan-speed; S1 tilt-relative; U1 tilt-speed}"},
    {UVCTerminalControlRollAbsolute, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x0F, "{S2}"},
    {UVCTerminalControlRollRelative, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x10, "{S1 roll-relative; U1 roll-speed}"},
    {UVCTerminalControlPrivacy, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x11, "{B}"},
    {UVCTerminalControlFocusSimple, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x12, "{U1}"},
    {UVCTerminalControlWindow, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x13, "{U2 window-top; U2 window-left; U2 window-bottom; U2 window-right; U2 num-steps; M2 num-steps-units}"},
    {UVCTerminalControlRegionOfInterest, UVCUnitType::CameraTerminal, kUVCInputTerminalIdKey, 0x14, "{U2 roi-top; U2 roi-left; U2 roi-bottom; U2 roi-right; M2 auto-controls}"},
    {UVCProcessingUnitControlBacklightCompensation, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x01, "{U2}"},
    {UVCProcessingUnitControlBrightness, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x02, "{S2}"},
    {UVCProcessingUnitControlContrast, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x03, "{U2}"},
    {UVCProcessingUnitControlGain, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x04, "{U2}"},
    {UVCProcessingUnitControlPowerLineFrequency, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x05, "{U1}"},
    {UVCProcessingUnitControlHue, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x06, "{S2}"},
    {UVCProcessingUnitControlSaturation, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x07, "{U2}"},
    {UVCProcessingUnitControlSharpness, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x08, "{U2}"},
    {UVCProcessingUnitControlGamma, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x09, "{U2}"},
    {UVCProcessingUnitControlWhiteBalanceTemperature, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0A, "{U2}"},
    {UVCProcessingUnitControlAutoWhiteBalanceTemperature, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0B, "{B}"},
    {UVCProcessingUnitControlWhiteBalanceComponent, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0C, "{U2 blue; U2 red}"},
    {UVCProcessingUnitControlAutoWhiteBalanceComponent, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0D, "{B}"},
    {UVCProcessingUnitControlDigitalMultiplier, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0E, "{U2}"},
    {UVCProcessingUnitControlDigitalMultiplierLimit, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x0F, "{U2}"},
    {UVCProcessingUnitControlAutoHue, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x10, "{B}"},
    {UVCProcessingUnitControlAnalogVideoStandard, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x11, "{U1}"},
    {UVCProcessingUnitControlAnalogLockStatus, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x12, "{U1}"},
    {UVCProcessingUnitControlAutoContrast, UVCUnitType::ProcessingUnit, kUVCProcessingUnitIdKey, 0x13, "{B}"},
};

// Serialises the check-then-fill of g_types slots in uvcControlType.
std::mutex g_typesMutex;
// One parsed type per row, empty until first requested. Once filled, a slot is never replaced.
std::array<std::shared_ptr<const UVCType>, kUVCControlCount> g_types;

} // namespace

const UVCControlRow* uvcControlTable()
{
    return kRows;
}

const std::map<std::string, size_t>& uvcControlMapping()
{
    // Built on first call. If two rows ever shared a name, emplace would keep the first index.
    static const std::map<std::string, size_t> mapping = [] {
        std::map<std::string, size_t> m;
        for (size_t i = 0; i < kUVCControlCount; ++i)
            m.emplace(kRows[i].name, i);
        return m;
    }();
    return mapping;
}

size_t uvcControlIndexForString(const std::string& name)
{
    const auto& mapping = uvcControlMapping();
    const auto it = mapping.find(name);
    // The sentinel has all bits set, so it never equals a valid index (0 to 38).
    return it == mapping.end() ? kUVCNoControl : it->second;
}

const std::vector<std::string>& uvcControlStrings()
{
    // Same order as kRows, so names[i] is the name of control index i.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const UVCControlRow& row : kRows)
            v.emplace_back(row.name);
        return v;
    }();
    return names;
}

std::shared_ptr<const UVCType> uvcControlType(size_t index)
{
    // Out-of-range indices, including kUVCNoControl, get a null type without touching the array.
    if (index >= kUVCControlCount)
        return nullptr;
    // The lock covers both the check and the fill, so two callers racing on one row parse it only
    // once and get the same object.
    std::lock_guard lock(g_typesMutex);
    if (!g_types[index]) {
        g_types[index] = UVCType::uvcTypeWithCString(kRows[index].typeText);
        if (!g_types[index]) {
            diagnostic("FATAL ERROR:  unable to instantiate UVCType for description %s !!!\n", kRows[index].typeText);
            // A type text that does not parse ends the process instead of returning null, so
            // UVCControl::create can count on a non-null type for any valid index.
            std::exit(14);
        }
    }
    // Returns a shared_ptr copy, so the type stays alive for the caller after the lock is
    // released.
    return g_types[index];
}

} // namespace uvc
