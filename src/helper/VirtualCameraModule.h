#pragma once

#include "helper/CallerContext.h"

#include <string>
#include <vector>

namespace tessary::helper {

// The module's configuration files, below the system configuration folder.
inline constexpr const char* kModulesLoadFile = "modules-load.d/tessary-vcam.conf";
inline constexpr const char* kModprobeFile = "modprobe.d/tessary-vcam.conf";

// Runs modprobe with args in a fixed environment: its exit status (127 when
// it could not be run), or -1 when it did not start or did not exit.
int runModprobe(const Context& ctx, std::vector<std::string> args);

} // namespace tessary::helper
