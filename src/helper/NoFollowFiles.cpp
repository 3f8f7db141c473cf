/*
 * Opens, creates and copies files by walking paths one component at a time from open descriptors,
 * with O_NOFOLLOW at every step so no name is resolved through a symbolic link. openWithoutLinks
 * walks an absolute path from the root. splitPath breaks a manifest entry into folders and a final
 * name; openSourceFolders follows those folders below a bundle descriptor, checking each owner,
 * and makeStagingFolders recreates them below a staging descriptor. Each walk replaces its Fd at
 * every step, so the previous descriptor closes once the next one is open. readUpTo and copyData
 * retry on EINTR and on short reads and writes.
 */
#include "helper/NoFollowFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::helper {

// The buffer is sized up front and cut down to what arrived. A read error other than EINTR stops
// the loop just as end of file does, so callers compare the length with what they expected.
// Example: size 64 on a 10-byte file gives 10 bytes after the second read returns 0.
std::string readUpTo(int fd, std::size_t size)
{
    std::string data(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    data.resize(got);
    return data;
}

// Example "/opt/a/b": "opt" and "a" are opened as O_PATH directories and "b" with lastFlags. An
// empty component (from "//"), "." or ".." refuses the whole path.
Fd openWithoutLinks(const std::string& path, int lastFlags)
{
    if (path.empty() || path.front() != '/')
        return Fd();
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    while (fd && start < path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return Fd();
        const int flags = last ? lastFlags : O_PATH | O_DIRECTORY;
        // The new Fd is built from the old descriptor before the move assignment closes that one.
        // A failed openat leaves fd invalid, which ends the loop and is returned as the failure.
        fd = Fd(::openat(fd.get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        start = end + 1;
    }
    return fd;
}

// Each slash yields a part, so "a//b" gives "a", "", "b" and "a/" ends with an empty part. The
// result is never empty: "x" gives {"x"}.
std::vector<std::string> splitPath(const std::string& entry)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = entry.find('/', start);
        parts.push_back(entry.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

Fd openSourceFolders(int bundleFd, const std::vector<std::string>& folders, const Context& ctx)
{
    // The bundle descriptor is duplicated so that replacing fd never closes the caller's
    // descriptor. With no folders the duplicate itself is returned.
    Fd fd(::fcntl(bundleFd, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : folders) {
        fd = Fd(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !ownedByCaller(st, ctx))
            return Fd();
    }
    return fd;
}

Fd makeStagingFolders(int stagingFd, const std::vector<std::string>& folders)
{
    Fd fd(::fcntl(stagingFd, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : folders) {
        // EEXIST is accepted so that entries sharing a folder reuse it. The O_NOFOLLOW open that
        // follows still fails if the existing name is a link or not a directory.
        if (::mkdirat(fd.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Fd();
        fd = Fd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return Fd();
    }
    return fd;
}

// Reads 64 KiB at a time, and the inner loop writes until each chunk is done. A write that returns
// 0 counts as failure rather than looping on it. The result is true only once read reports end of
// input.
bool copyData(int in, int out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

} // namespace tessary::helper
