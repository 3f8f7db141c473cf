#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uvc {

// Component types of a control value's fields.
enum UVCTypeComponentType : uint32_t {
    kUVCTypeComponentTypeInvalid = 0,
    kUVCTypeComponentTypeBoolean = 1,
    kUVCTypeComponentTypeSInt8 = 2,
    kUVCTypeComponentTypeUInt8 = 3,
    kUVCTypeComponentTypeBitmap8 = 4,
    kUVCTypeComponentTypeSInt16 = 5,
    kUVCTypeComponentTypeUInt16 = 6,
    kUVCTypeComponentTypeBitmap16 = 7,
    kUVCTypeComponentTypeSInt32 = 8,
    kUVCTypeComponentTypeUInt32 = 9,
    kUVCTypeComponentTypeBitmap32 = 10,
    kUVCTypeComponentTypeSInt64 = 11,
    kUVCTypeComponentTypeUInt64 = 12,
    kUVCTypeComponentTypeBitmap64 = 13,
    kUVCTypeComponentTypeMax = 13,
};

// Scan flags: which diagnostics a scan prints.
enum UVCScanFlags : unsigned {
    kUVCScanFlagShowWarnings = 1,
    kUVCScanFlagShowInfo = 2,
};

// 0 / null for a code above 13.
size_t UVCTypeComponentByteSize(uint32_t code);
const char* UVCTypeComponentTypeString(uint32_t code);
const char* UVCTypeComponentVerboseTypeString(uint32_t code);

// Reads one type token ("B", "S2", "u4", ...) after any non-letters; 0 when
// there is none. `consumed` receives the characters read, skipped ones included.
uint32_t UVCTypeComponentTypeFromString(const char* text, size_t* consumed);

// Scans one component from `text` into `target` (the component's width), with
// optional limits of the same width. `consumed` receives the characters read.
bool UVCTypeComponentTypeScanf(const char* text, uint32_t code, void* target, unsigned flags,
    const void* minimum, const void* maximum, const void* stepSize, const void* defaultValue,
    size_t* consumed);

// The layout of one control value: packed fields, each a name and a component
// type, described by a type text such as "{S1 zoom; B digital-zoom; U1 speed}".
class UVCType final {
public:
    struct Field {
        std::string name;
        uint32_t type = kUVCTypeComponentTypeInvalid;
    };

    // Null (with a warning on the diagnostic sink) when the text does not parse.
    static std::shared_ptr<const UVCType> uvcTypeWithCString(const char* text);
    // Null when a name is null or a code is above 13 (code 0 is accepted).
    static std::shared_ptr<const UVCType> uvcTypeWithFieldCount(size_t count, const char* const* names, const uint32_t* types);
    // Fields up to the first null name or code outside 1..13; null when none.
    static std::shared_ptr<const UVCType> uvcTypeWithFieldNamesAndTypes(std::initializer_list<std::pair<const char*, uint32_t>> fields);

    size_t fieldCount() const { return _fields.size(); }
    size_t byteSize() const { return _byteSize; }
    // Null / 0 for an index at or beyond the field count.
    const std::string* fieldNameAtIndex(size_t index) const;
    uint32_t fieldTypeAtIndex(size_t index) const;
    // Case-insensitive; -1 / 0 when no field has the name.
    long indexOfFieldWithName(const std::string& name) const;
    uint32_t typeWithName(const std::string& name) const;
    // The byte size for index == fieldCount(); -1 beyond.
    long offsetToFieldAtIndex(size_t index) const;
    long offsetToFieldWithName(const std::string& name) const;

    // Control values travel little-endian; the hosts served are too.
    void byteSwapHostToUSBEndian(void* buffer) const;
    void byteSwapUSBToHostEndian(void* buffer) const;

    // Same field count, byte size and codes in order; names are not compared.
    bool isEqual(const UVCType& other) const;
    bool operator==(const UVCType& other) const { return isEqual(other); }

    std::string description() const;
    std::string typeSummaryString() const;

    // Scans a value text into `buffer` (byteSize() bytes); each limit, when
    // given, is a buffer of this type. See the value text forms.
    bool scanCString(const char* text, void* buffer, unsigned flags,
        const void* minimum = nullptr, const void* maximum = nullptr,
        const void* stepSize = nullptr, const void* defaultValue = nullptr) const;
    // The text form of a buffer of this type; empty for an invalid single field.
    std::optional<std::string> stringFromBuffer(const void* buffer) const;

private:
    explicit UVCType(std::vector<Field> fields);

    std::vector<Field> _fields;
    size_t _byteSize = 0;
    bool _needsNoByteSwap = true;
};

} // namespace uvc
