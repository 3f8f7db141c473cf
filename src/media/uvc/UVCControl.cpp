/*
 * Wraps one control of a UVCController, which owns it. create fetches the capability byte and the
 * limits once. After that, reads and writes move _currentValue to and from the device through the
 * controller's getValue and setValue. _currentValue is the one buffer used for reads, scans and
 * writes, so a scan followed by writeFromCurrentValue sends exactly what was scanned.
 */
#include "media/uvc/UVCControl.h"

#include "media/uvc/UVCControlTable.h"
#include "media/uvc/UVCController.h"

#include <cstdio>

namespace uvc {

std::unique_ptr<UVCControl> UVCControl::create(const QString& name, UVCController* parent, size_t controlIndex)
{
    if (!parent || controlIndex >= kUVCControlCount)
        return nullptr;
    // Starts at zero. The controller fills the low byte from GET_INFO, and getLowValue then ORs in
    // 0x100, 0x200 and 0x400 for each limit the device answers. For example, info 0x03 with all
    // four limits answered gives 0x703.
    uint64_t capabilities = 0;
    if (!parent->capabilities(&capabilities, controlIndex))
        return nullptr;
    std::unique_ptr<UVCControl> control(new UVCControl(parent, controlIndex, name, uvcControlType(controlIndex)));
    control->_capabilities = capabilities;
    parent->getLowValue(control->_minimum, control->_maximum, control->_stepSize, control->_defaultValue,
        &control->_capabilities, controlIndex);
    return control;
}

// The limits start engaged, holding a value of the control's type, because getLowValue fetches
// only into engaged optionals and resets any the device does not answer.
UVCControl::UVCControl(UVCController* parent, size_t controlIndex, QString name, std::shared_ptr<const UVCType> type)
    : _parentController(parent)
    , _controlIndex(controlIndex)
    , _controlName(std::move(name))
    , _currentValue(type)
    , _minimum(UVCValue(type))
    , _maximum(UVCValue(type))
    , _stepSize(UVCValue(type))
    , _defaultValue(UVCValue(type))
{
}

const UVCValue* UVCControl::currentValue()
{
    return readIntoCurrentValue() ? &_currentValue : nullptr;
}

bool UVCControl::readIntoCurrentValue()
{
    return _parentController->getValue(_currentValue, _controlIndex);
}

bool UVCControl::writeFromCurrentValue()
{
    return _parentController->setValue(_currentValue, _controlIndex);
}

bool UVCControl::setCurrentValueFromCString(const char* text, unsigned flags)
{
    return _currentValue.scanCString(text, flags, minimum(), maximum(), stepSize(), defaultValue());
}

bool UVCControl::resetToDefaultValue()
{
    if (!_defaultValue)
        return false;
    // setValue takes a mutable value and byte-swaps it in place, so a copy goes out and
    // _currentValue keeps its last read.
    UVCValue value = *_defaultValue;
    return _parentController->setValue(value, _controlIndex);
}

std::string UVCControl::description() const
{
    const auto text = [](const UVCValue* v) { return v ? v->stringValue().value_or("") : std::string(); };
    char head[160];
    // If the head runs past 160 bytes, for example because of a long name, snprintf cuts it off.
    // Capabilities are padded to 12 hex digits.
    std::snprintf(head, sizeof head, "UVCControl[%s]@%p { capabilities: %012llx, byte-size: %lu",
        _controlName.toUtf8().constData(), static_cast<const void*>(this),
        static_cast<unsigned long long>(_capabilities), static_cast<unsigned long>(_currentValue.byteSize()));
    std::string result = head;
    if (_minimum && _maximum)
        result += "; range: [" + text(minimum()) + "," + text(maximum()) + "]";
    if (_stepSize)
        result += "; step-size: " + text(stepSize());
    if (_defaultValue)
        result += "; default-value: " + text(defaultValue());
    return result + " }";
}

std::string UVCControl::summaryString()
{
    const auto text = [](const UVCValue* v) { return v ? v->stringValue().value_or("") : std::string(); };
    std::string result = _controlName.toStdString() + " {\n  type-description: {\n"
        + _currentValue.valueType()->typeSummaryString() + "  },";
    if (_minimum)
        result += "\n  minimum: " + text(minimum());
    if (_maximum)
        result += "\n  maximum: " + text(maximum());
    if (_stepSize)
        result += "\n  step-size: " + text(stepSize());
    if (_defaultValue)
        result += "\n  default-value: " + text(defaultValue());
    // This reads the device, which is why summaryString is not const. A failed read just leaves
    // the current value out.
    if (const UVCValue* current = currentValue())
        result += "\n  current-value: " + text(current);
    return result + "\n}";
}

} // namespace uvc
