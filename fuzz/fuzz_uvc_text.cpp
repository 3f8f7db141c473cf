// The UVC type text and value text forms: a type text, then a value text and
// the minimum, maximum and step texts, separated by NUL bytes. An empty limit
// text means no limit.

#include "media/uvc/UVCLog.h"
#include "media/uvc/UVCType.h"
#include "media/uvc/UVCValue.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    uvc::setDiagnosticSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(5);
    size_t part = 0;
    for (size_t i = 0; i < size && part < parts.size(); ++i) {
        if (data[i] == 0)
            ++part;
        else
            parts[part].push_back(char(data[i]));
    }
    const auto type = uvc::UVCType::uvcTypeWithCString(parts[0].c_str());
    if (!type)
        return 0;
    (void)type->description();
    (void)type->typeSummaryString();
    const unsigned flags = uvc::kUVCScanFlagShowWarnings | uvc::kUVCScanFlagShowInfo;
    uvc::UVCValue limits[3] = {uvc::UVCValue(type), uvc::UVCValue(type), uvc::UVCValue(type)};
    const uvc::UVCValue* given[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!parts[size_t(i) + 2].empty() && limits[i].scanCString(parts[size_t(i) + 2].c_str(), flags))
            given[i] = &limits[i];
    }
    uvc::UVCValue value(type);
    value.scanCString(parts[1].c_str(), flags, given[0], given[1], given[2], nullptr);
    (void)value.stringValue();
    (void)value.description();
    value.byteSwapHostToUSBEndian();
    value.byteSwapUSBToHostEndian();
    for (size_t i = 0; i <= type->fieldCount(); ++i)
        (void)value.pointerToFieldAtIndex(i);
    return 0;
}
