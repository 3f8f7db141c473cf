/*
 * Prepares and swaps the installed copy: makeStaging creates a hidden folder beside the
 * destination, the caller fills it, isInstallFolder confirms the executable arrived, and swapIn
 * puts it in place.
 */
#include "helper/InstallFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace tessary::helper {

fs::path destination(const Context& ctx)
{
    return ctx.installRoot / kCopyName;
}

Fd makeStaging(const Context& ctx, fs::path& staging, std::string& error)
{
    std::error_code ec;
    fs::create_directories(ctx.installRoot, ec);
    // Staging lives in the install root itself, since rename and renameat2 work only within one
    // file system.
    std::string pattern = (ctx.installRoot / (std::string(".") + kCopyName + ".new-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = "cannot create a staging folder in " + ctx.installRoot.string() + ": " + std::strerror(errno);
        return Fd();
    }
    staging = pattern;
    Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        error = "cannot open the staging folder " + pattern;
        // staging is already set, but the folder is removed here, so callers need only test the
        // returned descriptor.
        fs::remove_all(staging, ec);
    }
    return fd;
}

bool isInstallFolder(int dirFd)
{
    struct stat st {};
    return ::fstatat(dirFd, kExecutableName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && (st.st_mode & S_IXUSR);
}

bool swapIn(const fs::path& staged, const fs::path& dest, std::string& error)
{
    ::chmod(staged.c_str(), 0755);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec))) {
        // RENAME_EXCHANGE swaps both names at once, so dest always names a complete copy;
        // afterwards staged holds the old copy, which is deleted.
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) != 0) {
            error = "cannot replace " + dest.string() + ": " + std::strerror(errno);
            return false;
        }
        fs::remove_all(staged, ec);
        return true;
    }
    if (::rename(staged.c_str(), dest.c_str()) != 0) {
        error = "cannot move into " + dest.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tessary::helper
