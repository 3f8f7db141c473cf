#pragma once

#include "media/uvc/UVCType.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uvc {

// Control names, one constant per row of the control table.
inline constexpr const char UVCTerminalControlScanningMode[] = "scanning-mode";
inline constexpr const char UVCTerminalControlAutoExposureMode[] = "auto-exposure-mode";
inline constexpr const char UVCTerminalControlAutoExposurePriority[] = "auto-exposure-priority";
inline constexpr const char UVCTerminalControlExposureTimeAbsolute[] = "exposure-time-abs";
inline constexpr const char UVCTerminalControlExposureTimeRelative[] = "exposure-time-rel";
inline constexpr const char UVCTerminalControlFocusAbsolute[] = "focus-abs";
inline constexpr const char UVCTerminalControlFocusRelative[] = "focus-rel";
inline constexpr const char UVCTerminalControlAutoFocus[] = "auto-focus";
inline constexpr const char UVCTerminalControlIrisAbsolute[] = "iris-abs";
inline constexpr const char UVCTerminalControlIrisRelative[] = "iris-rel";
inline constexpr const char UVCTerminalControlZoomAbsolute[] = "zoom-abs";
inline constexpr const char UVCTerminalControlZoomRelative[] = "zoom-rel";
inline constexpr const char UVCTerminalControlPanTiltAbsolute[] = "pan-tilt-abs";
inline constexpr const char UVCTerminalControlPanTiltRelative[] = "pan-tilt-rel";
inline constexpr const char UVCTerminalControlRollAbsolute[] = "roll-abs";
inline constexpr const char UVCTerminalControlRollRelative[] = "roll-rel";
inline constexpr const char UVCTerminalControlPrivacy[] = "privacy";
inline constexpr const char UVCTerminalControlFocusSimple[] = "focus-simple";
inline constexpr const char UVCTerminalControlWindow[] = "window";
inline constexpr const char UVCTerminalControlRegionOfInterest[] = "region-of-interest";
inline constexpr const char UVCProcessingUnitControlBacklightCompensation[] = "backlight-compensation";
inline constexpr const char UVCProcessingUnitControlBrightness[] = "brightness";
inline constexpr const char UVCProcessingUnitControlContrast[] = "contrast";
inline constexpr const char UVCProcessingUnitControlGain[] = "gain";
inline constexpr const char UVCProcessingUnitControlPowerLineFrequency[] = "power-line-frequency";
inline constexpr const char UVCProcessingUnitControlHue[] = "hue";
inline constexpr const char UVCProcessingUnitControlSaturation[] = "saturation";
inline constexpr const char UVCProcessingUnitControlSharpness[] = "sharpness";
inline constexpr const char UVCProcessingUnitControlGamma[] = "gamma";
inline constexpr const char UVCProcessingUnitControlWhiteBalanceTemperature[] = "white-balance-temp";
inline constexpr const char UVCProcessingUnitControlAutoWhiteBalanceTemperature[] = "auto-white-balance-temp";
inline constexpr const char UVCProcessingUnitControlWhiteBalanceComponent[] = "white-balance-component";
inline constexpr const char UVCProcessingUnitControlAutoWhiteBalanceComponent[] = "auto-white-balance-component";
inline constexpr const char UVCProcessingUnitControlDigitalMultiplier[] = "digital-multiplier";
inline constexpr const char UVCProcessingUnitControlDigitalMultiplierLimit[] = "digital-multiplier-limit";
inline constexpr const char UVCProcessingUnitControlAutoHue[] = "auto-hue";
inline constexpr const char UVCProcessingUnitControlAnalogVideoStandard[] = "analog-video-standard";
inline constexpr const char UVCProcessingUnitControlAnalogLockStatus[] = "analog-lock-status";
inline constexpr const char UVCProcessingUnitControlAutoContrast[] = "auto-contrast";

enum class UVCUnitType : uint8_t { CameraTerminal = 1, ProcessingUnit = 2 };

// Keys under which a controller keeps the ids of its units.
inline constexpr const char kUVCInputTerminalIdKey[] = "UVC_INPUT_TERMINAL_ID";
inline constexpr const char kUVCProcessingUnitIdKey[] = "UVC_PROCESSING_UNIT_ID";

// One addressable control: its unit, selector and value layout.
struct UVCControlRow {
    const char* name;
    UVCUnitType unitType;
    const char* unitIdKey;
    uint8_t selector;
    const char* typeText;
};

inline constexpr size_t kUVCControlCount = 39;
// "No such control": all bits set.
inline constexpr size_t kUVCNoControl = size_t(-1);

// The rows, in table order; the row number is the control's index.
const UVCControlRow* uvcControlTable();

// Name -> row number, built once.
const std::map<std::string, size_t>& uvcControlMapping();
// Exact, case-sensitive; kUVCNoControl for an unknown name.
size_t uvcControlIndexForString(const std::string& name);
// All names, in row order.
const std::vector<std::string>& uvcControlStrings();

// The row's value type, parsed on first use and kept. A text that does not
// parse ends the process with exit code 14 (the built-in texts all parse).
std::shared_ptr<const UVCType> uvcControlType(size_t index);

} // namespace uvc
