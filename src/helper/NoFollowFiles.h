#pragma once

#include "helper/CallerContext.h"
#include "helper/Fd.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessary::helper {

// Reads at most size bytes from fd, fewer when the file ends first.
std::string readUpTo(int fd, std::size_t size);

// Opens a canonical absolute path one component at a time, never through a
// link (a link anywhere on the way fails); lastFlags for the last component.
// The folders on the way are only passed through (O_PATH), which needs the
// right to search them, as resolving the path would.
Fd openWithoutLinks(const std::string& path, int lastFlags);

// The components of a folder-relative path, split at each slash.
std::vector<std::string> splitPath(const std::string& entry);

// Opens the folders of a manifest entry below a bundle, one at a time,
// never through a link; each must be the caller's. Run as the caller.
Fd openSourceFolders(int bundleFd, const std::vector<std::string>& folders, const Context& ctx);

// Makes and opens the same folders below staging; a link there (an earlier
// entry of that name) is never gone through.
Fd makeStagingFolders(int stagingFd, const std::vector<std::string>& folders);

// Copies in to out until in ends; false on a read or write error.
bool copyData(int in, int out);

} // namespace tessary::helper
