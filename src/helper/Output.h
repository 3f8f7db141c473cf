#pragma once

#include <string>

namespace tessary::helper {

// Lines the caller waits for, each read as a whole line, after a verb succeeded.
inline constexpr const char* kSuccessMarker = "---FINISHED WITH SUCCESS---";
inline constexpr const char* kInstallerSuccess = "installer: The upgrade was successful.";

// One line for the caller on standard output, control bytes escaped.
void say(const std::string& line);
// The same, as an error line; returns the helper's failure status.
int fail(const std::string& line);

} // namespace tessary::helper
