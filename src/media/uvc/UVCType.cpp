/*
 * Defines the component codes of UVC control values (a boolean, or signed, unsigned or bitmap
 * integers of 1, 2, 4 or 8 bytes) and UVCType, a packed list of named components parsed from text
 * such as "{S2 pan; S2 tilt}". scanCString turns user text into a control's raw buffer one
 * component at a time through UVCTypeComponentTypeScanf, using optional minimum, maximum, step and
 * default buffers laid out like the value. stringFromBuffer turns a buffer back into text.
 * Components are widened to 128 bits while parsed, so clamping sees values that have not wrapped.
 */
#include "media/uvc/UVCType.h"

#include "media/uvc/UVCLog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace uvc {

namespace {

using Wide = __int128;

struct ComponentInfo {
    const char* token;
    const char* verbose;
    size_t size;
};

// Read as kComponents[code], so each row must sit at its code's index; row 0 has width 0, which
// makes UVCTypeComponentByteSize report 0 for it.
constexpr ComponentInfo kComponents[] = {
    {"<invalid>", "<invalid>", 0},
    {"B", "boolean", 1},
    {"S1", "signed 8-bit integer", 1},
    {"U1", "unsigned 8-bit integer", 1},
    {"M1", "unsigned 8-bit bitmap", 1},
    {"S2", "signed 16-bit integer", 2},
    {"U2", "unsigned 16-bit integer", 2},
    {"M2", "unsigned 16-bit bitmap", 2},
    {"S4", "signed 32-bit integer", 4},
    {"U4", "unsigned 32-bit integer", 4},
    {"M4", "unsigned 32-bit bitmap", 4},
    {"S8", "signed 64-bit integer", 8},
    {"U8", "unsigned 64-bit integer", 8},
    {"M8", "unsigned 64-bit bitmap", 8},
};

bool isSignedCode(uint32_t code)
{
    return code == kUVCTypeComponentTypeSInt8 || code == kUVCTypeComponentTypeSInt16
        || code == kUVCTypeComponentTypeSInt32 || code == kUVCTypeComponentTypeSInt64;
}

bool isBitmapCode(uint32_t code)
{
    return code == kUVCTypeComponentTypeBitmap8 || code == kUVCTypeComponentTypeBitmap16
        || code == kUVCTypeComponentTypeBitmap32 || code == kUVCTypeComponentTypeBitmap64;
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A component read at its width and signedness, widened.
Wide readComponent(const void* from, uint32_t code)
{
    const size_t size = UVCTypeComponentByteSize(code);
    // Signed codes sign-extend: the byte 0xFF reads as -1 for S1 but 255 for U1, M1 or a boolean.
    // memcpy lets `from` sit at any byte offset in a packed buffer.
    if (isSignedCode(code)) {
        switch (size) {
        case 1: { int8_t v; std::memcpy(&v, from, 1); return v; }
        case 2: { int16_t v; std::memcpy(&v, from, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, from, 4); return v; }
        default: { int64_t v; std::memcpy(&v, from, 8); return v; }
        }
    }
    switch (size) {
    case 1: { uint8_t v; std::memcpy(&v, from, 1); return v; }
    case 2: { uint16_t v; std::memcpy(&v, from, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, from, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, from, 8); return v; }
    }
}

// For S2 this is -(1 << 15) = -32768; unsigned and bitmap codes start at 0.
Wide lowestOf(uint32_t code)
{
    if (!isSignedCode(code))
        return 0;
    return -(Wide(1) << (UVCTypeComponentByteSize(code) * 8 - 1));
}

// S2 gives 32767 and U2 gives 65535; U8's 2^64 - 1 needs the 128-bit Wide to be computed without
// overflow.
Wide highestOf(uint32_t code)
{
    const size_t bits = UVCTypeComponentByteSize(code) * 8;
    return isSignedCode(code) ? (Wide(1) << (bits - 1)) - 1 : (Wide(1) << bits) - 1;
}

void writeComponent(void* to, uint32_t code, Wide value)
{
    // Clamping before the copy turns out-of-range input into the nearest limit, e.g. 300 written
    // as U1 becomes 255 rather than the wrapped 44.
    value = std::clamp(value, lowestOf(code), highestOf(code));
    // Little-endian host: the low bytes of the two's complement are the value.
    const uint64_t bits = uint64_t(value);
    std::memcpy(to, &bits, UVCTypeComponentByteSize(code));
}

// Integer text as the scanf conversions read it (signed forms also take 0x
// hexadecimal and leading-0 octal), into 128 bits so nothing wraps.
bool readInteger(const char* text, bool withBasePrefixes, Wide* value, size_t* consumed)
{
    const char* p = text;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    // With prefixes, "017" reads 15 and "0x1A" reads 26, but 0x counts only when a hex digit
    // follows, so "0xg" reads octal 0 and stops at the x. Without prefixes "0x1A" reads 0.
    if (withBasePrefixes && p[0] == '0') {
        if ((p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    // Past 2^72 digits are still consumed but no longer added, so long input cannot overflow; such
    // a value lies outside every 64-bit range and later clamping brings it to a limit.
    const Wide cap = Wide(1) << 72;
    Wide magnitude = 0;
    const char* digits = p;
    for (;; ++p) {
        int digit;
        const char c = *p;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        if (magnitude < cap)
            magnitude = magnitude * base + digit;
    }
    // No digit after the optional sign and prefix, as in "-" or "abc", fails and leaves *value and
    // *consumed untouched.
    if (p == digits)
        return false;
    *value = negative ? -magnitude : magnitude;
    *consumed = size_t(p - text);
    return true;
}

// Moves a value onto the step grid that starts at the minimum; a value that
// would step past the maximum steps down instead.
Wide snapped(Wide value, Wide minimum, Wide maximum, Wide step)
{
    // C++ % keeps the sign of the dividend, so a value below the minimum gives a negative
    // remainder that is moved into [0, step).
    Wide r = (value - minimum) % step;
    if (r < 0)
        r += step;
    if (r == 0)
        return value;
    // Halfway rounds up: with minimum 0 and step 10, 14 snaps to 10 and 15 or 16 to 20, unless 20
    // exceeds the maximum, in which case they go to 10.
    if (r < step / 2 || value + (step - r) > maximum)
        return value - r;
    return value + (step - r);
}

struct Limits {
    const void* minimum;
    const void* maximum;
    const void* stepSize;
    const void* defaultValue;
};

bool scanKeyword(const char* text, uint32_t code, void* target, unsigned flags, const Limits& limits, size_t* consumed, bool* handled)
{
    struct Keyword {
        const char* word;
        const void* source;
        const char* info;
        const char* warning;
    };
    const Keyword keywords[] = {
        {"default", limits.defaultValue, "INFO: Default value requested\n",
            "WARNING: Default value requested, none provided by control\n"},
        {"minimum", limits.minimum, "INFO: Minimum value requested\n",
            "WARNING: Minimum value requested, none provided by control\n"},
        {"maximum", limits.maximum, "INFO: Maximum value requested\n",
            "WARNING: Maximum value requested, none provided by control\n"},
    };
    for (const Keyword& k : keywords) {
        // All three keywords are seven letters and only those seven are compared, so "defaults"
        // also matches and consumes exactly 7 characters; leading whitespace is not skipped.
        if (strncasecmp(text, k.word, 7) != 0)
            continue;
        *handled = true;
        if (flags & kUVCScanFlagShowInfo)
            diagnostic("%s", k.info);
        // *handled stays true even when the limit is missing, so the caller returns false instead
        // of reading the word as a number; the copy below takes the limit's bytes unclamped.
        if (!k.source) {
            if (flags & kUVCScanFlagShowWarnings)
                diagnostic("%s", k.warning);
            return false;
        }
        std::memcpy(target, k.source, UVCTypeComponentByteSize(code));
        *consumed = 7;
        return true;
    }
    *handled = false;
    return false;
}

} // namespace

size_t UVCTypeComponentByteSize(uint32_t code)
{
    // A size of 0 for codes above kUVCTypeComponentTypeMax is what makes UVCTypeComponentTypeScanf
    // reject them.
    return code <= kUVCTypeComponentTypeMax ? kComponents[code].size : 0;
}

const char* UVCTypeComponentTypeString(uint32_t code)
{
    return code <= kUVCTypeComponentTypeMax ? kComponents[code].token : nullptr;
}

const char* UVCTypeComponentVerboseTypeString(uint32_t code)
{
    return code <= kUVCTypeComponentTypeMax ? kComponents[code].verbose : nullptr;
}

uint32_t UVCTypeComponentTypeFromString(const char* text, size_t* consumed)
{
    size_t i = 0;
    // Anything not a letter is skipped, so spaces, braces and semicolons before a token are passed
    // over and counted in *consumed.
    while (text[i] && !std::isalpha(static_cast<unsigned char>(text[i])))
        ++i;
    const char c = char(std::toupper(static_cast<unsigned char>(text[i])));
    if (c == 'B') {
        if (consumed)
            *consumed = i + 1;
        return kUVCTypeComponentTypeBoolean;
    }
    if (c != 'S' && c != 'U' && c != 'M')
        return kUVCTypeComponentTypeInvalid;
    int width;
    switch (text[i + 1]) {
    case '1': width = 0; break;
    case '2': width = 1; break;
    case '4': width = 2; break;
    case '8': width = 3; break;
    default: return kUVCTypeComponentTypeInvalid;
    }
    const uint32_t kind = c == 'S' ? 0 : c == 'U' ? 1 : 2;
    if (consumed)
        *consumed = i + 2;
    // Counts from the S1 code, three codes per width in S, U, M order as in kComponents, so "U2"
    // is S1's code plus 1*3+1 = 4. The letter may be lower case; the width digit must follow it
    // directly.
    return kUVCTypeComponentTypeSInt8 + uint32_t(width) * 3 + kind;
}

// Tries, in order, a default/minimum/maximum keyword, then for booleans the words
// yes/no/true/false and their one-letter forms, then a number. A number with a fraction or
// exponent is a position between minimum and maximum; any other is an integer. *consumed counts
// from the start of text.
bool UVCTypeComponentTypeScanf(const char* text, uint32_t code, void* target, unsigned flags,
    const void* minimum, const void* maximum, const void* stepSize, const void* defaultValue,
    size_t* consumed)
{
    const size_t size = UVCTypeComponentByteSize(code);
    if (!text || !target || size == 0)
        return false;
    const bool warnings = flags & kUVCScanFlagShowWarnings;
    const bool info = flags & kUVCScanFlagShowInfo;
    const Limits limits{minimum, maximum, stepSize, defaultValue};
    size_t used = 0;

    bool handled = false;
    const bool keywordResult = scanKeyword(text, code, target, flags, limits, &used, &handled);
    if (handled) {
        if (keywordResult && consumed)
            *consumed = used;
        return keywordResult;
    }

    if (code == kUVCTypeComponentTypeBoolean) {
        static const struct {
            const char* word;
            uint8_t value;
        } words[] = {{"yes", 1}, {"y", 1}, {"true", 1}, {"t", 1}, {"1", 1},
            {"no", 0}, {"n", 0}, {"false", 0}, {"f", 0}, {"0", 0}};
        // Longer words precede their one-letter forms, so "yes" consumes 3 characters, not 1;
        // matching is by prefix, so "1" also matches "10" and consumes 1.
        for (const auto& w : words) {
            const size_t length = std::strlen(w.word);
            if (strncasecmp(text, w.word, length) == 0) {
                std::memcpy(target, &w.value, 1);
                if (consumed)
                    *consumed = length;
                return true;
            }
        }
        if (warnings)
            diagnostic("WARNING: Invalid boolean value at '%s'\n", text);
    }

    // Number form: decide between floating point and integer.
    const char* start = text;
    while (isSpace(*start))
        ++start;
    bool isFloat = false;
    bool sign = false;
    bool dot = false;
    // A digit after '.' or any e/E makes the number floating point, so "0.5" and "1e3" are floats
    // while "5." stays an integer; a second sign or dot in the run, as in "--1" or "1.2.3", fails
    // at once.
    for (const char* p = start; *p; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (dot)
                isFloat = true;
            continue;
        }
        if (c == '+' || c == '-') {
            if (sign)
                return false;
            sign = true;
            continue;
        }
        if (c == '.') {
            if (dot)
                return false;
            dot = true;
            continue;
        }
        if (c == 'e' || c == 'E')
            isFloat = true;
        break;
    }

    // Limits are read at the component's own width and signedness; a missing one counts as 0, but
    // each later use checks its pointer first.
    const bool hasRange = minimum && maximum;
    const Wide low = minimum ? readComponent(minimum, code) : 0;
    const Wide high = maximum ? readComponent(maximum, code) : 0;
    const Wide step = stepSize ? readComponent(stepSize, code) : 0;
    Wide value = 0;

    // The fraction picks a point in the range: with minimum 0 and maximum 255, "0.5" gives
    // round(127.5) = 128, "-0.5" gives 0 and "1.5" gives 255.
    if (isFloat) {
        if (info)
            diagnostic("INFO: Floating-point value detected at '%s'\n", text);
        if (!hasRange) {
            if (warnings)
                diagnostic("WARNING: No value range provided by control, floating-point input not available\n");
            return false;
        }
        // from_chars is locale-independent, unlike the scanf family.
        const char* number = start;
        // std::from_chars rejects a leading '+', so it is stepped over; a '-' is left for it to
        // read.
        if (*number == '+')
            ++number;
        float fraction = 0;
        const auto parsed = std::from_chars(number, number + std::strlen(number), fraction);
        if (parsed.ec != std::errc()) {
            if (warnings)
                diagnostic("WARNING: Unable to scan floating-point value at '%s'\n", text);
            return false;
        }
        if (!(fraction >= 0.0f))
            fraction = 0.0f;
        fraction = std::min(fraction, 1.0f);
        const float lowF = float(low);
        const float highF = float(high);
        // The clamp keeps the float-to-integer conversion in a defined range.
        const float scaled = std::round(lowF + fraction * (highF - lowF));
        value = Wide(std::clamp(double(scaled), -1.9e19, 1.9e19));
        // For bitmaps the step buffer acts as a mask of settable bits, so 0xFF with step 0x0F
        // keeps 0x0F; other codes snap to the step grid that starts at the minimum.
        if (isBitmapCode(code)) {
            if (stepSize)
                value &= step;
        } else if (stepSize && step > 1) {
            value = snapped(value, low, high, step);
        }
        // Counted from text, so leading whitespace and a '+' are included.
        used = size_t(parsed.ptr - text);
    } else {
        if (info)
            diagnostic("INFO: Defaulting to integer value at '%s'\n", text);
        // Only signed and boolean codes take the 0x and leading-0 forms, so "010" reads 10 as U1
        // but 8 as S1.
        const bool prefixes = isSignedCode(code) || code == kUVCTypeComponentTypeBoolean;
        if (!readInteger(text, prefixes, &value, &used)) {
            if (warnings) {
                if (isBitmapCode(code))
                    diagnostic("WARNING: Unable to scan bitmap value at '%s'\n", text);
                else
                    diagnostic("WARNING: Unable to scan integer value at '%s'\n", text);
            }
            return false;
        }
        if (code == kUVCTypeComponentTypeBoolean) {
            value = value != 0 ? 1 : 0;
        } else {
            // Integers are clamped to whichever limits exist, e.g. 300 with maximum 200 becomes
            // 200; snapping needs both limits. With S2, minimum -100 and step 5, "-37" has
            // remainder 3 and moves up to -35.
            if (minimum && value < low)
                value = low;
            else if (maximum && value > high)
                value = high;
            if (isBitmapCode(code)) {
                if (stepSize)
                    value &= step;
            } else if (hasRange && stepSize && step > 1) {
                value = snapped(value, low, high, step);
            }
        }
    }
    // Booleans are forced to 0 or 1 again because the float path can yield any value in the range.
    if (code == kUVCTypeComponentTypeBoolean)
        value = value != 0 ? 1 : 0;
    writeComponent(target, code, value);
    if (consumed)
        *consumed = used;
    return true;
}

// Fields are packed with no padding, so the byte size is the plain sum of widths: {U1 a; S2 b} is
// 3 bytes.
UVCType::UVCType(std::vector<Field> fields)
    : _fields(std::move(fields))
{
    for (const Field& f : _fields)
        _byteSize += UVCTypeComponentByteSize(f.type);
}

// Parses text such as "{U1 enable; S2 value}" in two passes: the first checks each type token and
// counts fields, the second builds them with lowercased names and rejects a name repeated in any
// case. Text ending right after a token or name, as in "{U1 a", fails; "{" alone and "{}" give
// null.
std::shared_ptr<const UVCType> UVCType::uvcTypeWithCString(const char* text)
{
    if (!text)
        return nullptr;
    const char* p = text;
    while (isSpace(*p))
        ++p;
    if (*p != '{') {
        diagnostic("WARNING: No opening brace found: %s", text);
        return nullptr;
    }
    const char* body = p + 1;
    if (!*body)
        return nullptr;

    size_t count = 0;
    p = body;
    while (*p && *p != '}') {
        size_t used = 0;
        if (UVCTypeComponentTypeFromString(p, &used) == kUVCTypeComponentTypeInvalid) {
            diagnostic("WARNING: Invalid type string at %ld in: %s", long(p - text), text);
            return nullptr;
        }
        p += used;
        while (isSpace(*p))
            ++p;
        if (!*p) {
            diagnostic("WARNING: Early end to type string at %ld in: %s", long(p - text), text);
            return nullptr;
        }
        while (isNameChar(*p))
            ++p;
        if (!*p) {
            diagnostic("WARNING: Early end to type string at %ld in: %s", long(p - text), text);
            return nullptr;
        }
        // Separators between fields may be any mix of whitespace and ';'.
        while (isSpace(*p) || *p == ';')
            ++p;
        ++count;
    }
    if (count == 0)
        return nullptr;

    std::vector<Field> fields;
    p = body;
    while (fields.size() < count && *p && *p != '}') {
        size_t used = 0;
        Field field;
        field.type = UVCTypeComponentTypeFromString(p, &used);
        p += used;
        while (isSpace(*p))
            ++p;
        const char* nameStart = p;
        while (isNameChar(*p))
            ++p;
        field.name = lowered(std::string(nameStart, size_t(p - nameStart)));
        for (const Field& taken : fields) {
            if (equalsIgnoringCase(taken.name, field.name)) {
                diagnostic("WARNING: Repeated use of type name at index %ld in '%s'\n", long(nameStart - text), text);
                return nullptr;
            }
        }
        fields.push_back(std::move(field));
        while (isSpace(*p) || *p == ';')
            ++p;
    }
    // These pointers point into `fields`, which lives until the return, and uvcTypeWithFieldCount
    // copies each name into its own Field.
    std::vector<const char*> names;
    std::vector<uint32_t> types;
    for (const Field& f : fields) {
        names.push_back(f.name.c_str());
        types.push_back(f.type);
    }
    return uvcTypeWithFieldCount(fields.size(), names.data(), types.data());
}

// Fails when names or types is null with a nonzero count, or when a name is null or a code exceeds
// kUVCTypeComponentTypeMax; a count of 0 gives a type with no fields.
std::shared_ptr<const UVCType> UVCType::uvcTypeWithFieldCount(size_t count, const char* const* names, const uint32_t* types)
{
    if (count > 0 && (!names || !types))
        return nullptr;
    std::vector<Field> fields;
    for (size_t i = 0; i < count; ++i) {
        if (!names[i] || types[i] > kUVCTypeComponentTypeMax)
            return nullptr;
        fields.push_back({names[i], types[i]});
    }
    return std::shared_ptr<const UVCType>(new UVCType(std::move(fields)));
}

// The list ends at the first null name or out-of-range code, keeping only the fields before it, so
// {{"a", code}, {nullptr, 0}} gives one field; codes below the boolean also end it, and an empty
// result gives null.
std::shared_ptr<const UVCType> UVCType::uvcTypeWithFieldNamesAndTypes(std::initializer_list<std::pair<const char*, uint32_t>> fields)
{
    std::vector<Field> kept;
    for (const auto& [name, code] : fields) {
        if (!name || code < kUVCTypeComponentTypeBoolean || code > kUVCTypeComponentTypeMax)
            break;
        kept.push_back({name, code});
    }
    if (kept.empty())
        return nullptr;
    return std::shared_ptr<const UVCType>(new UVCType(std::move(kept)));
}

const std::string* UVCType::fieldNameAtIndex(size_t index) const
{
    return index < _fields.size() ? &_fields[index].name : nullptr;
}

uint32_t UVCType::fieldTypeAtIndex(size_t index) const
{
    return index < _fields.size() ? _fields[index].type : kUVCTypeComponentTypeInvalid;
}

long UVCType::indexOfFieldWithName(const std::string& name) const
{
    for (size_t i = 0; i < _fields.size(); ++i) {
        if (equalsIgnoringCase(_fields[i].name, name))
            return long(i);
    }
    return -1;
}

uint32_t UVCType::typeWithName(const std::string& name) const
{
    const long index = indexOfFieldWithName(name);
    return index < 0 ? kUVCTypeComponentTypeInvalid : _fields[size_t(index)].type;
}

// An index equal to the field count is allowed and gives the total byte size; for {U1 a; S2 b; U4
// c}, field 2 sits at 1 + 2 = 3.
long UVCType::offsetToFieldAtIndex(size_t index) const
{
    if (index > _fields.size())
        return -1;
    size_t offset = 0;
    for (size_t i = 0; i < index; ++i)
        offset += UVCTypeComponentByteSize(_fields[i].type);
    return long(offset);
}

long UVCType::offsetToFieldWithName(const std::string& name) const
{
    const long index = indexOfFieldWithName(name);
    return index < 0 ? -1 : offsetToFieldAtIndex(size_t(index));
}

void UVCType::byteSwapHostToUSBEndian(void*) const {}

void UVCType::byteSwapUSBToHostEndian(void*) const {}

// Compares only component types and sizes, never names, so {U1 a} equals {U1 b}.
bool UVCType::isEqual(const UVCType& other) const
{
    if (_fields.size() != other._fields.size() || _byteSize != other._byteSize)
        return false;
    for (size_t i = 0; i < _fields.size(); ++i) {
        if (_fields[i].type != other._fields[i].type)
            return false;
    }
    return true;
}

std::string UVCType::description() const
{
    char head[160];
    std::snprintf(head, sizeof head, "UVCType@%p { field-count: %lu; byte-size: %lu; needs-byte-swap: %s; fields: {",
        static_cast<const void*>(this), static_cast<unsigned long>(_fields.size()),
        static_cast<unsigned long>(_byteSize), _needsNoByteSwap ? "no" : "yes");
    std::string text = head;
    for (const Field& f : _fields) {
        const char* token = UVCTypeComponentTypeString(f.type);
        text += " ";
        text += token ? token : "(null)";
        text += " " + f.name + ";";
    }
    text += " } }";
    return text;
}

// A single field prints one line without its name; otherwise each field gets a line with the
// wording padded to 32 columns before the name.
std::string UVCType::typeSummaryString() const
{
    std::string text;
    char line[256];
    if (_fields.size() == 1) {
        const char* verbose = UVCTypeComponentVerboseTypeString(_fields[0].type);
        std::snprintf(line, sizeof line, "    single value, %s\n", verbose ? verbose : "(null)");
        return line;
    }
    for (const Field& f : _fields) {
        const char* verbose = UVCTypeComponentVerboseTypeString(f.type);
        std::snprintf(line, sizeof line, "    %-32s %s;\n", verbose ? verbose : "(null)", f.name.c_str());
        text += line;
    }
    return text;
}

// Fills buffer from a bare value or keyword, or from a braced list given in field order ("{10,
// -5}") or by name ("{pan=10, tilt=-5}"). Limit buffers are laid out like the value, so each field
// reads its limits at its own offset.
bool UVCType::scanCString(const char* text, void* buffer, unsigned flags,
    const void* minimum, const void* maximum, const void* stepSize, const void* defaultValue) const
{
    if (!text || !buffer || _fields.empty())
        return false;
    const bool warnings = flags & kUVCScanFlagShowWarnings;
    const bool info = flags & kUVCScanFlagShowInfo;
    auto* target = static_cast<unsigned char*>(buffer);
    const char* p = text;
    while (isSpace(*p))
        ++p;

    bool result = false;
    if (*p != '{') {
        struct Whole {
            const char* word;
            const void* source;
            const char* info;
            const char* warning;
        };
        const Whole keywords[] = {
            {"default", defaultValue, "INFO: Copying default value provided by this control\n",
                "WARNING: No default value provided by this control\n"},
            {"minimum", minimum, "INFO: Copying minimum value provided by this control\n",
                "WARNING: No minimum value provided by this control\n"},
            {"maximum", maximum, "INFO: Copying maximum value provided by this control\n",
                "WARNING: No maximum value provided by this control\n"},
        };
        for (const Whole& k : keywords) {
            if (strncasecmp(p, k.word, 7) != 0)
                continue;
            if (k.source) {
                if (info)
                    diagnostic("%s", k.info);
                // A keyword copies the whole limit buffer, every field at once, with no clamping.
                std::memcpy(target, k.source, _byteSize);
                result = true;
            } else if (warnings) {
                diagnostic("%s", k.warning);
            }
            break;
        }
        // For a single-field type the component scan runs after the keyword check and its result
        // stands; it handles the same keywords at component width. A multi-field type given
        // neither a brace nor a keyword fails.
        if (_fields.size() == 1) {
            size_t used = 0;
            result = UVCTypeComponentTypeScanf(p, _fields[0].type, target, flags,
                minimum, maximum, stepSize, defaultValue, &used);
        }
    } else {
        // Any '=' after the brace switches the whole list to named assignments.
        const bool byName = std::strchr(p + 1, '=') != nullptr;
        if (info)
            diagnostic("INFO: Using %s field assignments\n", byName ? "named-value" : "in-order");
        const auto at = [](const void* limit, long offset) -> const void* {
            return limit ? static_cast<const unsigned char*>(limit) + offset : nullptr;
        };
        std::vector<bool> given(_fields.size(), false);
        size_t index = 0;
        size_t scanned = 0;
        const char* q = p + 1;
        // At most one assignment per field is read; the first component that fails to scan ends
        // the loop, leaving later fields unset.
        while (*q && index < _fields.size()) {
            if (info)
                diagnostic("INFO: Processing substring '%s'\n", q);
            size_t field = index;
            if (byName) {
                while (isSpace(*q))
                    ++q;
                const char* nameEnd = std::strchr(q, '=');
                if (!nameEnd)
                    nameEnd = q + std::strlen(q);
                const std::string name = lowered(std::string(q, size_t(nameEnd - q)));
                const long found = indexOfFieldWithName(name);
                if (found < 0) {
                    if (warnings)
                        diagnostic("WARNING: Field name '%s' not defined for this type\n", name.c_str());
                    return false;
                }
                field = size_t(found);
                q = *nameEnd ? nameEnd + 1 : nameEnd;
            }
            const long offset = offsetToFieldAtIndex(field);
            size_t used = 0;
            if (!UVCTypeComponentTypeScanf(q, _fields[field].type, target + offset, flags,
                    at(minimum, offset), at(maximum, offset), at(stepSize, offset), at(defaultValue, offset), &used))
                break;
            q += used;
            while (isSpace(*q) || *q == ',')
                ++q;
            if (byName)
                given[field] = true;
            else
                ++scanned;
            ++index;
            // A closing brace ends the list early; it is not required, and anything after it is
            // ignored.
            if (*q == '}')
                break;
        }
        // The named form succeeds only when every field was named; a repeated name uses up one of
        // the field-count turns without covering another field. The in-order form needs one value
        // per field.
        if (byName) {
            const long missing = long(std::count(given.begin(), given.end(), false));
            result = missing == 0;
            if (!result && warnings)
                diagnostic("WARNING: %ld named field%s %s not provided\n", missing, missing == 1 ? "" : "s",
                    missing == 1 ? "was" : "were");
        } else {
            result = scanned == _fields.size();
        }
    }
    if (result && info)
        diagnostic("INFO: Successfully scanned all fields for this type\n");
    return result;
}

// Writes a single field as a bare value and several as "{name=value,...}", the named form
// scanCString reads; booleans print true or false, other codes signed or unsigned decimals. A null
// buffer or no fields gives nullopt.
std::optional<std::string> UVCType::stringFromBuffer(const void* buffer) const
{
    if (!buffer || _fields.empty())
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const auto component = [](const unsigned char* at, uint32_t code) -> std::optional<std::string> {
        if (code == kUVCTypeComponentTypeInvalid || code > kUVCTypeComponentTypeMax)
            return std::nullopt;
        if (code == kUVCTypeComponentTypeBoolean)
            return std::string(*at ? "true" : "false");
        const Wide value = readComponent(at, code);
        char text[32];
        if (isSignedCode(code))
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        else
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
        return std::string(text);
    };
    if (_fields.size() == 1)
        return component(bytes, _fields[0].type);
    std::string text = "{";
    size_t offset = 0;
    for (size_t i = 0; i < _fields.size(); ++i) {
        const auto value = component(bytes + offset, _fields[i].type);
        offset += UVCTypeComponentByteSize(_fields[i].type);
        // Components with an invalid code are left out of the text.
        if (!value)
            continue;
        text += (i == 0 ? "" : ",") + _fields[i].name + "=" + *value;
    }
    text += "}";
    return text;
}

} // namespace uvc
