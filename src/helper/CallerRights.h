#pragma once

#include "helper/CallerContext.h"

#include <sys/types.h>

#include <vector>

namespace tessary::helper {

// While alive, file system access is checked with the caller's rights
// (file system ids and groups; the real and effective ids stay root), so
// whatever the helper opens of the caller's it is a file the caller could
// open: links and swapped folders lead nowhere the caller may not go.
class CallerRights {
public:
    explicit CallerRights(const Context& ctx);
    ~CallerRights();
    CallerRights(const CallerRights&) = delete;
    CallerRights& operator=(const CallerRights&) = delete;
    bool ok() const { return _ok; }

private:
    bool _ok = true;
    bool _switched = false;
    std::vector<gid_t> _savedGroups;
};

} // namespace tessary::helper
