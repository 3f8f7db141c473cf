/*
 * Parses a ustar archive held in memory into cleaned entries and writes them below a folder. parse
 * walks the 512-byte header blocks: it checks each checksum, reads the size, mode, type and name,
 * and refuses unsafe paths and other entry types. It stops at the first all-zero block. Entry data
 * are views into the parsed bytes, so those bytes must outlive the TarArchive for find and
 * extractTo. extractTo follows archive order, creating parents as needed, and refuses to overwrite
 * any file.
 */
#include "helper/TarArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

// Headers are one block each, and file data is padded up to whole blocks.
constexpr std::size_t kBlock = 512;

// Leading spaces are skipped and a NUL or space ends the digits. Example "0000644\0" gives 420. A
// field with no digits is false. The check before multiplying refuses any value whose shift by
// three would lose bits.
bool parseOctal(std::string_view field, std::uint64_t& value)
{
    value = 0;
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\0' || c == ' ')
            break;
        if (c < '0' || c > '7')
            return false;
        if (value > (UINT64_MAX >> 3))
            return false;
        value = value * 8 + std::uint64_t(c - '0');
        any = true;
    }
    return any;
}

// A field that is full carries no terminating NUL, so its length is bounded by the field width.
std::string_view cString(const char* p, std::size_t max)
{
    return std::string_view(p, strnlen(p, max));
}

// "a/./b/" -> "a/b"; false for absolute paths and "..".
bool cleanPath(std::string_view raw, std::string& out)
{
    out.clear();
    if (raw.empty() || raw.front() == '/')
        return false;
    std::size_t pos = 0;
    // Example "./a//b/." cleans to "a/b". A lone "./" cleans to empty and still returns true;
    // parse then skips it.
    while (pos <= raw.size()) {
        const std::size_t slash = raw.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? raw.size() : slash;
        const std::string_view part = raw.substr(pos, end - pos);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out.append(part);
        }
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    return true;
}

// Partial writes continue with the rest of the data; EINTR retries and any other error fails.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

// The loop needs a full block to read a header, so a tail shorter than 512 bytes without a zero
// block ends as "no end marker".
bool TarArchive::parse(std::string_view bytes, std::string& error)
{
    _entries.clear();
    std::size_t offset = 0;
    bool ended = false;
    while (offset + kBlock <= bytes.size()) {
        const char* h = bytes.data() + offset;
        // Whatever follows the first all-zero block is ignored.
        if (std::all_of(h, h + kBlock, [](char c) { return c == 0; })) {
            ended = true;
            break;
        }
        std::uint64_t checksum = 0;
        if (!parseOctal(std::string_view(h + 148, 8), checksum)) {
            error = "bad header checksum field";
            return false;
        }
        // The checksum is the sum of all 512 unsigned bytes, with the eight checksum bytes counted
        // as spaces.
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? std::uint64_t(' ') : std::uint64_t(static_cast<unsigned char>(h[i]));
        if (sum != checksum) {
            error = "header checksum mismatch";
            return false;
        }
        std::uint64_t size = 0;
        std::uint64_t mode = 0;
        if (!parseOctal(std::string_view(h + 124, 12), size) || !parseOctal(std::string_view(h + 100, 8), mode)) {
            error = "bad size or mode field";
            return false;
        }
        const char type = h[156];
        std::string name(cString(h, 100));
        // Only a header with the ustar magic has a prefix field; a non-empty prefix is joined in
        // front of the name with a slash.
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            const std::string_view prefix = cString(h + 345, 155);
            if (!prefix.empty())
                name = std::string(prefix) + "/" + name;
        }
        offset += kBlock;
        // offset already points past the header, so the subtraction cannot underflow, and
        // comparing this way avoids overflowing offset + size.
        if (size > bytes.size() - offset) {
            error = "entry runs past the end of the archive";
            return false;
        }
        Entry entry;
        if (!cleanPath(name, entry.path)) {
            error = "unsafe path in archive: " + name;
            return false;
        }
        // Masking drops set-id, sticky and group or other write bits: 04777 becomes 0755.
        entry.mode = std::uint32_t(mode & 0755);
        if (type == '0' || type == '\0') {
            if (entry.path.empty()) {
                error = "file entry without a name";
                return false;
            }
            entry.data = bytes.substr(offset, size);
        } else if (type == '5') {
            entry.directory = true;
        } else {
            error = std::string("unsupported entry type '") + type + "' for " + name;
            return false;
        }
        // Example: size 700 pads to 1024. The min clamps a final entry whose padding is missing;
        // the loop then ends without an end marker and fails.
        const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        offset += std::min<std::uint64_t>(padded, bytes.size() - offset);
        // Directory entries whose path cleans to empty are dropped; a file entry with an empty
        // path was already refused.
        if (!entry.path.empty())
            _entries.push_back(std::move(entry));
    }
    if (!ended) {
        error = "archive has no end marker";
        return false;
    }
    return true;
}

// Linear search; when a path appears twice, the first entry wins.
const TarArchive::Entry* TarArchive::find(std::string_view path) const
{
    for (const Entry& e : _entries) {
        if (e.path == path)
            return &e;
    }
    return nullptr;
}

// Files are created with O_EXCL and O_NOFOLLOW, so a repeated file path or a link in the way
// fails. A directory that already exists is reused.
bool TarArchive::extractTo(const std::filesystem::path& folder, std::string& error) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const Entry& e : _entries) {
        const fs::path target = folder / e.path;
        // Parents were created by this extraction; refuse anything else in the way.
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            error = "cannot create " + target.parent_path().string() + ": " + ec.message();
            return false;
        }
        if (e.directory) {
            if (!fs::is_directory(fs::symlink_status(target)) && !fs::create_directory(target, ec)) {
                error = "cannot create " + target.string() + ": " + ec.message();
                return false;
            }
            ::chmod(target.c_str(), (e.mode | 0700) & 0755);
            continue;
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot create " + target.string() + ": " + std::strerror(errno);
            return false;
        }
        const bool ok = writeAll(fd, e.data) && ::fchmod(fd, e.mode & 0755) == 0;
        // A failed close is reported too, since data may be lost only then.
        if (::close(fd) != 0 || !ok) {
            error = "cannot write " + target.string();
            return false;
        }
    }
    return true;
}

} // namespace tessary
