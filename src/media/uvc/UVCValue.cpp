/*
 * Holds one control value as a zero-filled byte buffer sized by a shared UVCType, and routes field
 * lookups, text scanning, text rendering and byte swaps through that type. With a null type the
 * buffer is empty and those calls return null, false or empty, or do nothing. A flag records
 * whether the bytes are in USB order, so each swap direction happens at most once in turn.
 * Equality and copying need equal types, which compare layout, not names.
 */
#include "media/uvc/UVCValue.h"

#include <cstdio>

namespace uvc {

UVCValue::UVCValue(std::shared_ptr<const UVCType> type)
    : _valueType(std::move(type))
    , _bytes(_valueType ? _valueType->byteSize() : 0, 0)
{
}

std::optional<UVCValue> UVCValue::uvcValueWithType(std::shared_ptr<const UVCType> type)
{
    // The constructor accepts a null type and builds an empty value; only this factory refuses
    // one.
    if (!type)
        return std::nullopt;
    return UVCValue(std::move(type));
}

uint8_t* UVCValue::pointerToFieldAtIndex(size_t index)
{
    const long offset = _valueType ? _valueType->offsetToFieldAtIndex(index) : -1;
    // offsetToFieldAtIndex returns byteSize(), not -1, for index == fieldCount(), so the count
    // check is what rejects that one-past-the-end index. A null type gives -1 and short-circuits
    // before the dereference.
    if (offset < 0 || index >= _valueType->fieldCount())
        return nullptr;
    return _bytes.data() + offset;
}

uint8_t* UVCValue::pointerToFieldWithName(const std::string& name)
{
    const long offset = _valueType ? _valueType->offsetToFieldWithName(name) : -1;
    return offset < 0 ? nullptr : _bytes.data() + offset;
}

void UVCValue::byteSwapHostToUSBEndian()
{
    // The flag keeps a second call from swapping the bytes back to the order they started in.
    if (_isSwappedToUSBEndian || !_valueType)
        return;
    _valueType->byteSwapHostToUSBEndian(_bytes.data());
    _isSwappedToUSBEndian = true;
}

void UVCValue::byteSwapUSBToHostEndian()
{
    if (!_isSwappedToUSBEndian || !_valueType)
        return;
    _valueType->byteSwapUSBToHostEndian(_bytes.data());
    _isSwappedToUSBEndian = false;
}

bool UVCValue::scanCString(const char* text, unsigned flags, const UVCValue* minimum,
    const UVCValue* maximum, const UVCValue* stepSize, const UVCValue* defaultValue)
{
    if (!_valueType)
        return false;
    const auto limit = [this](const UVCValue* v) -> const void* {
        // A limit of any other type, or with no type, is passed on as null, so the scan goes on
        // without that limit instead of failing.
        return v && v->_valueType && v->_valueType->isEqual(*_valueType) ? v->_bytes.data() : nullptr;
    };
    return _valueType->scanCString(text, _bytes.data(), flags, limit(minimum), limit(maximum),
        limit(stepSize), limit(defaultValue));
}

std::optional<std::string> UVCValue::stringValue() const
{
    return _valueType ? _valueType->stringFromBuffer(_bytes.data()) : std::nullopt;
}

bool UVCValue::isEqual(const UVCValue& other) const
{
    // Two values that both lack a type are not equal.
    return _valueType && other._valueType && _valueType->isEqual(*other._valueType) && _bytes == other._bytes;
}

bool UVCValue::copyValue(const UVCValue& other)
{
    if (!_valueType || !other._valueType || !_valueType->isEqual(*other._valueType))
        return false;
    // Only the bytes are copied; this value's swap flag stays as it was.
    _bytes = other._bytes;
    return true;
}

std::string UVCValue::description() const
{
    char head[64];
    std::snprintf(head, sizeof head, "UVCValue@%p { type: ", static_cast<const void*>(this));
    std::string text = head;
    text += _valueType ? _valueType->description() : "(null)";
    text += "; bytes: [";
    for (size_t i = 0; i < _bytes.size(); ++i) {
        char byte[4];
        // Each byte is two hex digits, colon-separated after the first, so bytes 0x01, 0xff give
        // "01:ff"; four chars fit the colon, two digits and the terminator.
        std::snprintf(byte, sizeof byte, "%s%02hhx", i == 0 ? "" : ":", _bytes[i]);
        text += byte;
    }
    text += "] }";
    return text;
}

} // namespace uvc
