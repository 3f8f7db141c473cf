#pragma once

#include "media/uvc/UVCValue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace uvc {

class UVCController;

// One control of one controller: its capabilities, range, step and default
// (fetched once) and its current value (read on demand).
class UVCControl final {
public:
    // Null when the device does not answer GET_INFO for the control.
    static std::unique_ptr<UVCControl> create(const QString& name, UVCController* parent, size_t controlIndex);

    const QString& controlName() const { return _controlName; }
    size_t controlIndex() const { return _controlIndex; }
    uint64_t capabilities() const { return _capabilities; }
    // Null when the device did not report them.
    const UVCValue* minimum() const { return _minimum ? &*_minimum : nullptr; }
    const UVCValue* maximum() const { return _maximum ? &*_maximum : nullptr; }
    const UVCValue* stepSize() const { return _stepSize ? &*_stepSize : nullptr; }
    const UVCValue* defaultValue() const { return _defaultValue ? &*_defaultValue : nullptr; }
    // Reads the device now; null when the read fails.
    const UVCValue* currentValue();

    bool supportsGetValue() const { return _capabilities & 0x01; }
    bool supportsSetValue() const { return _capabilities & 0x02; }
    bool hasRange() const { return _capabilities & 0x100; }
    bool hasStepSize() const { return _capabilities & 0x200; }
    bool hasDefaultValue() const { return _capabilities & 0x400; }

    bool readIntoCurrentValue();
    bool writeFromCurrentValue();
    // Scans into the current value with this control's limits.
    bool setCurrentValueFromCString(const char* text, unsigned flags);
    bool resetToDefaultValue();

    std::string description() const;
    std::string summaryString();

private:
    UVCControl(UVCController* parent, size_t controlIndex, QString name, std::shared_ptr<const UVCType> type);

    UVCController* _parentController; // not owning: the controller owns its controls
    size_t _controlIndex;
    QString _controlName;
    uint64_t _capabilities = 0;
    UVCValue _currentValue;
    std::optional<UVCValue> _minimum;
    std::optional<UVCValue> _maximum;
    std::optional<UVCValue> _stepSize;
    std::optional<UVCValue> _defaultValue;
};

} // namespace uvc
