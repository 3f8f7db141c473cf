#pragma once

#include "helper/CallerContext.h"
#include "helper/Fd.h"

#include <filesystem>
#include <string>

namespace tessary::helper {

// The installed copy's folder below the install root, and the executable
// every install folder holds.
inline constexpr const char* kCopyName = "TessaryControl";
inline constexpr const char* kExecutableName = "TessaryControl";

// The installed copy's folder.
std::filesystem::path destination(const Context& ctx);

// A new, empty staging folder in the install root, opened.
Fd makeStaging(const Context& ctx, std::filesystem::path& staging, std::string& error);

// True when the folder holds the executable as a regular, executable file.
bool isInstallFolder(int dirFd);

// Puts the staged folder in place of the destination in one step; the old
// copy is removed afterwards.
bool swapIn(const std::filesystem::path& staged, const std::filesystem::path& dest, std::string& error);

} // namespace tessary::helper
