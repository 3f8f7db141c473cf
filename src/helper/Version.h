#pragma once

#include <array>
#include <optional>
#include <string>

namespace tessary::helper {

// A version as packages carry it: three decimal numbers.
using Version = std::array<unsigned long, 3>;

// Exactly three dot-separated runs of one to nine digits; anything else is none.
std::optional<Version> parseVersion(const std::string& text);
std::string versionText(const Version& v);

} // namespace tessary::helper
