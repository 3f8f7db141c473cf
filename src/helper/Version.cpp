/*
 * Parses "major.minor.patch" into three numbers and formats them back. Nine digits at most keeps
 * each part below 2^32, so it fits any unsigned long. Example: "1.10.0" gives {1, 10, 0}.
 */
#include "helper/Version.h"

namespace tessary::helper {

std::optional<Version> parseVersion(const std::string& text)
{
    Version v{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t end = i + 1 < v.size() ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 9)
            return std::nullopt;
        for (std::size_t k = start; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return std::nullopt;
            v[i] = v[i] * 10 + unsigned(text[k] - '0');
        }
        start = end + 1;
    }
    return v;
}

std::string versionText(const Version& v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

} // namespace tessary::helper
