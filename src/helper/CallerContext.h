#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::helper {

// Who asked, and the settings every verb works with.
struct Context {
    // Started through pkexec (or set-id): the environment is not the caller's to choose.
    bool privileged = false;
    uid_t caller = 0;
    // The caller's primary group and groups, for reading the caller's files
    // with the caller's rights; known only when the account exists.
    bool callerKnown = false;
    gid_t callerGid = 0;
    std::vector<gid_t> callerGroups;
    std::filesystem::path home;
    std::filesystem::path installRoot;
    std::string trustAnchor;
    std::string teamId;
    std::filesystem::path sysconfDir;
    std::string modprobe;
    std::vector<std::filesystem::path> allowedPlaces;
};

// Fills ctx from the process's ids, the caller's account and, in runs
// without privilege, the environment; false with an error when PKEXEC_UID is
// malformed or a setting cannot be used.
bool makeContext(Context& ctx, std::string& error);

// The owners the helper accepts for the caller's files: the caller and root.
bool ownedByCaller(const struct stat& st, const Context& ctx);

// True when path lies below folder, not at it; both named canonically.
bool isBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

// An existing path named exactly as the system resolves it (no symbolic link
// anywhere, no "." or ".."), owned by the caller or root, inside an allowed place.
bool checkUserPath(const std::string& arg, bool directory, const Context& ctx, std::filesystem::path& out,
                   std::string& error);

} // namespace tessary::helper
