#pragma once

#include "media/uvc/UVCType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uvc {

// One value of a UVCType: a zeroed byte buffer of the type's size.
class UVCValue final {
public:
    explicit UVCValue(std::shared_ptr<const UVCType> type);

    // Empty for a null type.
    static std::optional<UVCValue> uvcValueWithType(std::shared_ptr<const UVCType> type);

    const std::shared_ptr<const UVCType>& valueType() const { return _valueType; }
    size_t byteSize() const { return _bytes.size(); }
    uint8_t* valuePtr() { return _bytes.data(); }
    const uint8_t* valuePtr() const { return _bytes.data(); }
    bool isSwappedToUSBEndian() const { return _isSwappedToUSBEndian; }

    // Null when the field does not exist.
    uint8_t* pointerToFieldAtIndex(size_t index);
    uint8_t* pointerToFieldWithName(const std::string& name);

    void byteSwapHostToUSBEndian();
    void byteSwapUSBToHostEndian();

    // Scans a text into this value; a limit counts only when it is of an
    // equal type (anything else could be read beyond its bytes).
    bool scanCString(const char* text, unsigned flags, const UVCValue* minimum = nullptr,
        const UVCValue* maximum = nullptr, const UVCValue* stepSize = nullptr,
        const UVCValue* defaultValue = nullptr);
    std::optional<std::string> stringValue() const;

    // An equal type and identical bytes.
    bool isEqual(const UVCValue& other) const;
    bool operator==(const UVCValue& other) const { return isEqual(other); }
    // Copies the other value's bytes when the types are equal; says whether it did.
    bool copyValue(const UVCValue& other);

    std::string description() const;

private:
    bool _isSwappedToUSBEndian = false;
    std::shared_ptr<const UVCType> _valueType;
    std::vector<uint8_t> _bytes;
};

} // namespace uvc
