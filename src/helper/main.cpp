// tessary-helper: the only program TessaryControl runs as root (through
// pkexec). It knows a fixed set of verbs, checks each argument itself and never
// runs a file or a command line it was handed.

#include "helper/BundleManifest.h"
#include "helper/HelperConfig.h"
#include "helper/SignedPackage.h"
#include "helper/TarArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyName = "TessaryControl";
constexpr const char* kExecutableName = "TessaryControl";
constexpr const char* kSuccessMarker = "---FINISHED WITH SUCCESS---";
constexpr const char* kInstallerSuccess = "installer: The upgrade was successful.";
constexpr const char* kModulesLoadFile = "modules-load.d/tessary-vcam.conf";
constexpr const char* kModprobeFile = "modprobe.d/tessary-vcam.conf";
// Fixed options of the virtual camera module.
const std::vector<std::string> kLoopbackOptions = {"devices=1", "card_label=Tessary vCam", "exclusive_caps=1"};

struct Context {
    // Started through pkexec (or set-id): the environment is not the caller's to choose.
    bool privileged = false;
    uid_t caller = 0;
    // The caller's primary group and groups, for reading the caller's files
    // with the caller's rights; known only when the account exists.
    bool callerKnown = false;
    gid_t callerGid = 0;
    std::vector<gid_t> callerGroups;
    fs::path home;
    fs::path installRoot;
    std::string trustAnchor;
    std::string teamId;
    fs::path sysconfDir;
    std::string modprobe;
    std::vector<fs::path> allowedPlaces;
};

// Lines carry paths and arguments from outside. The caller reads success
// markers as whole lines, so a newline inside a path must never start one:
// control bytes are written escaped.
std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else
            out += c;
    }
    return out;
}

void say(const std::string& line)
{
    std::cout << printable(line) << std::endl;
}

int fail(const std::string& line)
{
    std::cout << "Error: " << printable(line) << std::endl;
    return 1;
}

std::string readFile(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    ok = in.good() || in.eof();
    return s.str();
}

// Reads at most size bytes from fd, fewer when the file ends first.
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

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : _fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : _fd(std::exchange(other._fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    void reset()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
};

// PKEXEC_UID as pkexec writes it: decimal digits only, a uid_t that is not -1.
bool parseUid(const char* text, uid_t& uid)
{
    if (!text || !*text)
        return false;
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + unsigned(*p - '0');
        if (value > std::numeric_limits<uid_t>::max())
            return false;
    }
    if (uid_t(value) == uid_t(-1))
        return false;
    uid = uid_t(value);
    return true;
}

// While alive, file system access is checked with the caller's rights
// (file system ids and groups; the real and effective ids stay root), so
// whatever the helper opens of the caller's it is a file the caller could
// open: links and swapped folders lead nowhere the caller may not go.
class CallerRights {
public:
    explicit CallerRights(const Context& ctx)
    {
        // Only root has rights to trade; a helper run as anyone else has no more than that user's.
        if (!ctx.privileged || ::geteuid() != 0 || ctx.caller == 0)
            return;
        _savedGroups.resize(std::size_t(std::max(::getgroups(0, nullptr), 0)));
        if (!ctx.callerKnown || ::getgroups(int(_savedGroups.size()), _savedGroups.data()) != int(_savedGroups.size())
            || ::setgroups(ctx.callerGroups.size(), ctx.callerGroups.data()) != 0) {
            _ok = false;
            return;
        }
        _switched = true;
        ::setfsgid(ctx.callerGid);
        ::setfsuid(ctx.caller);
        // Both calls return the id before: asking again tells whether they took.
        _ok = ::setfsgid(gid_t(-1)) == int(ctx.callerGid) && ::setfsuid(uid_t(-1)) == int(ctx.caller);
    }
    ~CallerRights()
    {
        if (!_switched)
            return;
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
        if (::setgroups(_savedGroups.size(), _savedGroups.data()) != 0 || ::setfsuid(uid_t(-1)) != int(::geteuid()))
            std::abort(); // never go on with rights other than the ones expected
    }
    CallerRights(const CallerRights&) = delete;
    CallerRights& operator=(const CallerRights&) = delete;
    bool ok() const { return _ok; }

private:
    bool _ok = true;
    bool _switched = false;
    std::vector<gid_t> _savedGroups;
};

// The owners the helper accepts for the caller's files: the caller and root.
bool ownedByCaller(const struct stat& st, const Context& ctx)
{
    return st.st_uid == ctx.caller || st.st_uid == 0;
}

// Opens a canonical absolute path one component at a time, never through a
// link (a link anywhere on the way fails); lastFlags for the last component.
// The folders on the way are only passed through (O_PATH), which needs the
// right to search them, as resolving the path would.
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
        fd = Fd(::openat(fd.get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        start = end + 1;
    }
    return fd;
}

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

// Settings for runs without privilege escalation (tests, the simulated
// platform): they give the caller nothing it could not do already.
std::optional<std::string> override(const char* name, const Context& ctx)
{
    if (ctx.privileged)
        return std::nullopt;
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

bool makeContext(Context& ctx, std::string& error)
{
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    ctx.privileged = pkexecUid || ::getuid() != ::geteuid();
    ctx.caller = ::getuid();
    if (ctx.privileged) {
        // pkexec names the user who asked; $HOME and $USER are not trusted.
        if (pkexecUid && !parseUid(pkexecUid, ctx.caller)) {
            error = "invalid PKEXEC_UID";
            return false;
        }
    }
    if (const passwd* pw = ::getpwuid(ctx.caller)) {
        if (pw->pw_dir)
            ctx.home = pw->pw_dir;
        ctx.callerGid = pw->pw_gid;
        int count = 64;
        ctx.callerGroups.resize(std::size_t(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, ctx.callerGroups.data(), &count) < 0) {
            ctx.callerGroups.resize(std::size_t(count));
            if (::getgrouplist(pw->pw_name, pw->pw_gid, ctx.callerGroups.data(), &count) < 0)
                count = 0;
        }
        ctx.callerGroups.resize(std::size_t(std::max(count, 0)));
        ctx.callerKnown = count > 0;
    }

    ctx.installRoot = override("TESSARY_HELPER_INSTALL_ROOT", ctx).value_or(TESSARY_HELPER_INSTALL_ROOT);
    ctx.teamId = TESSARY_HELPER_TEAM_ID;
    ctx.trustAnchor = kTrustAnchorPem;
    if (auto anchor = override("TESSARY_HELPER_TRUST_ANCHOR", ctx)) {
        bool ok = false;
        ctx.trustAnchor = readFile(*anchor, ok);
        if (!ok) {
            error = "cannot read trust anchor " + *anchor;
            return false;
        }
    }
    ctx.sysconfDir = override("TESSARY_HELPER_SYSCONF_DIR", ctx).value_or("/etc");
    ctx.modprobe = override("TESSARY_HELPER_MODPROBE", ctx).value_or("/sbin/modprobe");

    std::vector<fs::path> places = {"/tmp", "/var/tmp", "/run/user/" + std::to_string(ctx.caller)};
    if (!ctx.home.empty())
        places.push_back(ctx.home);
    if (auto tmp = override("TMPDIR", ctx))
        places.emplace_back(*tmp);
    for (const fs::path& p : places) {
        std::error_code ec;
        const fs::path c = fs::canonical(p, ec);
        if (!ec)
            ctx.allowedPlaces.push_back(c);
    }
    std::error_code ec;
    if (!ctx.installRoot.is_absolute() || fs::canonical(ctx.installRoot, ec) != ctx.installRoot) {
        error = "install root is not a canonical absolute path: " + ctx.installRoot.string();
        return false;
    }
    return true;
}

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.string();
    std::string f = folder.string();
    if (!f.empty() && f.back() != '/')
        f += '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

// An existing path named exactly as the system resolves it (no symbolic link
// anywhere, no "." or ".."), owned by the caller or root, inside an allowed place.
bool checkUserPath(const std::string& arg, bool directory, const Context& ctx, fs::path& out, std::string& error)
{
    const fs::path p(arg);
    if (arg.empty() || !p.is_absolute()) {
        error = "not an absolute path: " + arg;
        return false;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(p, ec);
    if (ec || canonical.string() != arg) {
        error = "not a canonical path: " + arg;
        return false;
    }
    struct stat st {};
    if (::lstat(arg.c_str(), &st) != 0) {
        error = "cannot stat " + arg;
        return false;
    }
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        error = std::string("not a ") + (directory ? "directory: " : "regular file: ") + arg;
        return false;
    }
    if (st.st_uid != ctx.caller && st.st_uid != 0) {
        error = "not owned by the calling user: " + arg;
        return false;
    }
    bool inside = false;
    for (const fs::path& place : ctx.allowedPlaces)
        inside = inside || isBelow(canonical, place);
    if (!inside) {
        error = "outside the allowed places: " + arg;
        return false;
    }
    out = canonical;
    return true;
}

fs::path destination(const Context& ctx)
{
    return ctx.installRoot / kCopyName;
}

// A new, empty staging folder in the install root, opened.
Fd makeStaging(const Context& ctx, fs::path& staging, std::string& error)
{
    std::error_code ec;
    fs::create_directories(ctx.installRoot, ec);
    std::string pattern = (ctx.installRoot / (std::string(".") + kCopyName + ".new-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = "cannot create a staging folder in " + ctx.installRoot.string() + ": " + std::strerror(errno);
        return Fd();
    }
    staging = pattern;
    Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        error = "cannot open the staging folder " + pattern;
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

// Puts the staged folder in place of the destination in one step; the old
// copy is removed afterwards.
bool swapIn(const fs::path& staged, const fs::path& dest, std::string& error)
{
    ::chmod(staged.c_str(), 0755);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec))) {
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

// A version as packages carry it: three decimal numbers.
using Version = std::array<unsigned long, 3>;

std::optional<Version> parseVersion(const std::string& text)
{
    Version v{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t end = i + 1 < v.size() ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 9)
            return std::nullopt;
        for (std::size_t k = start; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return std::nullopt;
            v[i] = v[i] * 10 + unsigned(text[k] - '0');
        }
        start = end + 1;
    }
    return v;
}

std::string versionText(const Version& v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// The installed copy's version, read without following a link; none when
// there is no copy or it names no version.
std::optional<Version> installedVersion(const Context& ctx)
{
    const Fd copy(::open(destination(ctx).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy)
        return std::nullopt;
    const Fd file(::openat(copy.get(), "VERSION", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64)
        return std::nullopt;
    std::string text = readUpTo(file.get(), std::size_t(st.st_size));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return parseVersion(text);
}

int installPackage(const Context& ctx, const std::string& arg)
{
    fs::path file;
    std::string error;
    Fd fd;
    {
        // Looked up and opened as the caller, without following links, so
        // the file read is one the caller could read at the checked path.
        const CallerRights asCaller(ctx);
        if (!asCaller.ok())
            return fail("cannot take the calling user's rights");
        if (!checkUserPath(arg, false, ctx, file, error))
            return fail(error);
        fd = openWithoutLinks(file.string(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByCaller(st, ctx))
        return fail("package changed while it was checked: " + arg);
    if (std::size_t(st.st_size) > tessary::SignedPackage::kMaxSize)
        return fail("cannot read package " + arg);
    // Read once; the bytes verified are the bytes installed.
    const std::string package = readUpTo(fd.get(), std::size_t(st.st_size));
    fd.reset();
    if (package.size() != std::size_t(st.st_size))
        return fail("cannot read package " + arg);

    std::string archive;
    if (!tessary::SignedPackage::verify(package, ctx.trustAnchor, ctx.teamId, archive, error))
        return fail("package refused: " + error);
    tessary::TarArchive tar;
    if (!tar.parse(archive, error))
        return fail("package refused: " + error);
    // Never back to an older signed package, nor the same one again.
    const std::optional<Version> version = parseVersion(tessary::SignedPackage::version(archive));
    if (!version)
        return fail("package refused: it carries no version");
    if (const std::optional<Version> installed = installedVersion(ctx); installed && !(*installed < *version))
        return fail("package refused: version " + versionText(*version) + " is not newer than the installed version "
                    + versionText(*installed));

    fs::path staging;
    const Fd stagingFd = makeStaging(ctx, staging, error);
    if (!stagingFd)
        return fail(error);
    std::error_code ec;
    if (!tar.extractTo(staging, error) || !isInstallFolder(stagingFd.get())) {
        fs::remove_all(staging, ec);
        return fail("package refused: " + (error.empty() ? std::string("no ") + kExecutableName + " in package" : error));
    }
    if (!swapIn(staging, destination(ctx), error)) {
        fs::remove_all(staging, ec);
        return fail(error);
    }
    say(std::string("installer: installed ") + destination(ctx).string());
    say(kInstallerSuccess);
    return 0;
}

// Opens the folders of a manifest entry below a bundle, one at a time,
// never through a link; each must be the caller's. Run as the caller.
Fd openSourceFolders(int bundleFd, const std::vector<std::string>& folders, const Context& ctx)
{
    Fd fd(::fcntl(bundleFd, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : folders) {
        fd = Fd(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !ownedByCaller(st, ctx))
            return Fd();
    }
    return fd;
}

// Makes and opens the same folders below staging; a link there (an earlier
// entry of that name) is never gone through.
Fd makeStagingFolders(int stagingFd, const std::vector<std::string>& folders)
{
    Fd fd(::fcntl(stagingFd, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : folders) {
        if (::mkdirat(fd.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return Fd();
        fd = Fd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return Fd();
    }
    return fd;
}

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

bool readManifest(int dirFd, const Context& ctx, std::vector<std::string>& entries, std::string& error)
{
    const Fd fd(
        ::openat(dirFd, tessary::BundleManifest::kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByCaller(st, ctx)
        || std::size_t(st.st_size) > tessary::BundleManifest::kMaxSize) {
        error = std::string("no readable ") + tessary::BundleManifest::kFileName;
        return false;
    }
    const std::string text = readUpTo(fd.get(), std::size_t(st.st_size));
    return tessary::BundleManifest::parse(text, entries, error);
}

// Copies one manifest entry (a regular file, or a link copied as a link)
// from below the bundle into the same place below staging. The source is
// opened as the caller and judged by what was opened; nothing is resolved
// by name from outside either folder.
bool copyEntry(const Context& ctx, int bundleFd, int stagingFd, const std::string& entry, std::string& error)
{
    std::vector<std::string> folders = splitPath(entry);
    const std::string name = folders.back();
    folders.pop_back();

    Fd in;
    std::string link;
    bool isLink = false;
    {
        const CallerRights asCaller(ctx);
        if (!asCaller.ok()) {
            error = "cannot take the calling user's rights";
            return false;
        }
        const Fd parent = openSourceFolders(bundleFd, folders, ctx);
        if (!parent) {
            error = "cannot open the folder of " + entry;
            return false;
        }
        in = Fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const int openError = in ? 0 : errno;
        if (openError == ELOOP) {
            char text[4096];
            const ssize_t n = ::readlinkat(parent.get(), name.c_str(), text, sizeof text);
            isLink = n > 0 && std::size_t(n) < sizeof text;
            if (isLink)
                link.assign(text, std::size_t(n));
        }
        if (!in && !isLink) {
            error = (openError == ENOENT ? "missing " : "cannot read ") + entry;
            return false;
        }
    }
    struct stat st {};
    if (in) {
        if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "not a file: " + entry;
            return false;
        }
        if (!ownedByCaller(st, ctx)) {
            error = "not owned by the calling user: " + entry;
            return false;
        }
        // Another name of the file may lie where the caller cannot read.
        if (st.st_nlink != 1) {
            error = "more than one name: " + entry;
            return false;
        }
    }
    const Fd parent = makeStagingFolders(stagingFd, folders);
    if (!parent) {
        error = "cannot create the folder of " + entry;
        return false;
    }
    if (isLink) {
        if (::symlinkat(link.c_str(), parent.get(), name.c_str()) != 0) {
            error = "cannot copy " + entry;
            return false;
        }
        return true;
    }
    const Fd out(::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out || !copyData(in.get(), out.get()) || ::fchmod(out.get(), st.st_mode & 0755) != 0) {
        error = "cannot copy " + entry;
        return false;
    }
    return true;
}

int moveToApplications(const Context& ctx, const std::string& arg)
{
    fs::path source;
    std::string error;
    Fd dirFd;
    {
        const CallerRights asCaller(ctx);
        if (!asCaller.ok())
            return fail("cannot take the calling user's rights");
        if (!checkUserPath(arg, true, ctx, source, error))
            return fail(error);
        // Everything below is reached from this descriptor: swapping a
        // folder for a link after the check cannot redirect the copy.
        dirFd = openWithoutLinks(source.string(), O_PATH | O_DIRECTORY);
    }
    struct stat opened {};
    if (!dirFd || ::fstat(dirFd.get(), &opened) != 0 || !ownedByCaller(opened, ctx))
        return fail("source changed while it was checked: " + arg);
    const fs::path dest = destination(ctx);
    if (source == ctx.installRoot || isBelow(source, ctx.installRoot) || isBelow(ctx.installRoot, source))
        return fail("source overlaps the install root: " + arg);
    std::vector<std::string> entries;
    {
        const CallerRights asCaller(ctx);
        if (!asCaller.ok())
            return fail("cannot take the calling user's rights");
        if (!isInstallFolder(dirFd.get()))
            return fail(std::string("not an install folder (no ") + kExecutableName + "): " + arg);
        if (!readManifest(dirFd.get(), ctx, entries, error))
            return fail("not an install folder (" + error + "): " + arg);
    }

    fs::path staging;
    const Fd stagingFd = makeStaging(ctx, staging, error);
    if (!stagingFd)
        return fail(error);
    say("Copying '" + source.string() + "' to '" + dest.string() + "'");
    // Only the files the bundle owns: anything else in the folder is the user's.
    bool copied = true;
    entries.push_back(tessary::BundleManifest::kFileName);
    for (const std::string& entry : entries) {
        if (!copyEntry(ctx, dirFd.get(), stagingFd.get(), entry, error)) {
            copied = false;
            break;
        }
    }
    std::error_code ec;
    if (!copied || !isInstallFolder(stagingFd.get())) {
        fs::remove_all(staging, ec);
        return fail("Failed to copy '" + source.string() + "' to '" + dest.string() + "'" +
                    (error.empty() ? std::string(".") : ": " + error));
    }
    if (!swapIn(staging, dest, error)) {
        fs::remove_all(staging, ec);
        return fail(error);
    }
    say("Finished moving '" + source.string() + "' to '" + dest.string() + "'");
    say(kSuccessMarker);
    return 0;
}

// Ends the caller's own processes running the installed copy's executable,
// but not the one that asked (pkexec runs this in its place, so that is the
// parent): it still removes the user's own parts once this has succeeded,
// and then quits. Each process is held by a descriptor before it is checked,
// and the signal goes through that descriptor: a process that ends meanwhile
// cannot hand its number, and the signal, to another.
void endInstalledCopies(const Context& ctx)
{
    const std::string exe = (destination(ctx) / kExecutableName).string();
    const pid_t asking = ::getppid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end || pid == ::getpid() || pid == asking)
            continue;
        // Called directly: Debian 12's <sys/pidfd.h> declares its wrappers without C linkage.
        const Fd process(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
        if (!process)
            continue;
        const Fd info(::openat(::dirfd(proc), d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!info || ::fstat(info.get(), &st) != 0 || st.st_uid != ctx.caller)
            continue;
        char target[4096];
        const ssize_t n = ::readlinkat(info.get(), "exe", target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        std::string t(target);
        const std::string deleted = " (deleted)";
        if (t.size() > deleted.size() && t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0)
            t.resize(t.size() - deleted.size());
        if (t == exe) {
            say("Ending " + std::string(kCopyName) + " process " + d->d_name);
            ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
        }
    }
    ::closedir(proc);
}

int runModprobe(const Context& ctx, std::vector<std::string> args)
{
    args.insert(args.begin(), ctx.modprobe);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Written to a new file of its own name, then renamed into place: nothing
// is ever opened through a link that might lie at a fixed temporary name.
bool writeConfig(const fs::path& path, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!out)
        return false;
    bool ok = ::fchmod(out.get(), 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? std::size_t(n) : 0;
    }
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

int cameraExtension(const Context& ctx, const std::string& action)
{
    const fs::path modulesLoad = ctx.sysconfDir / kModulesLoadFile;
    const fs::path modprobeConf = ctx.sysconfDir / kModprobeFile;
    if (action == "activate") {
        // Configuration only for a module that loads: written first, a failed
        // load would still bring the module up at every boot.
        std::vector<std::string> args = {"v4l2loopback"};
        args.insert(args.end(), kLoopbackOptions.begin(), kLoopbackOptions.end());
        const int rc = runModprobe(ctx, args);
        std::error_code ec;
        if (rc != 0) {
            fs::remove(modulesLoad, ec);
            fs::remove(modprobeConf, ec);
            return fail("modprobe v4l2loopback failed (" + std::to_string(rc) + ")");
        }
        std::string options = "options v4l2loopback devices=1 card_label=\"Tessary vCam\" exclusive_caps=1\n";
        if (!writeConfig(modulesLoad, "v4l2loopback\n") || !writeConfig(modprobeConf, options)) {
            fs::remove(modulesLoad, ec);
            fs::remove(modprobeConf, ec);
            return fail("cannot write the module configuration in " + ctx.sysconfDir.string());
        }
        say("camera-extension: activated");
        say(kSuccessMarker);
        return 0;
    }
    if (action == "deactivate") {
        std::error_code ec;
        fs::remove(modulesLoad, ec);
        fs::remove(modprobeConf, ec);
        const int rc = runModprobe(ctx, {"-r", "v4l2loopback"});
        if (rc != 0)
            return fail("modprobe -r v4l2loopback failed (" + std::to_string(rc) + ")");
        say("camera-extension: deactivated");
        say(kSuccessMarker);
        return 0;
    }
    return fail("unknown camera-extension action: " + action);
}

int uninstall(const Context& ctx)
{
    const fs::path dest = destination(ctx);
    say(std::string("Killing ") + kCopyName + " if running");
    endInstalledCopies(ctx);
    std::error_code ec;
    bool activated = false;
    for (const char* file : {kModulesLoadFile, kModprobeFile}) {
        const fs::path conf = ctx.sysconfDir / file;
        if (fs::exists(fs::symlink_status(conf, ec))) {
            activated = true;
            say("Removing " + conf.string());
            if (!fs::remove(conf, ec))
                say("Error: Failed to remove " + conf.string());
        }
    }
    // Unloaded only when this application set it up: another program's
    // v4l2loopback devices are not ours to take away.
    if (activated) {
        say("Unloading v4l2loopback");
        if (runModprobe(ctx, {"-r", "v4l2loopback"}) != 0)
            say("The virtual camera module is in use and stays loaded until the next restart");
    }
    if (fs::exists(fs::symlink_status(dest, ec))) {
        say("Removing " + dest.string());
        fs::remove_all(dest, ec);
        if (ec)
            return fail("Failed to remove " + dest.string() + ": " + ec.message());
        say("Success: Removed " + dest.string());
    }
    say(kSuccessMarker);
    return 0;
}

int usage()
{
    std::cout << "Usage: tessary-helper install-package <file>\n"
                 "       tessary-helper move-to-applications <source-dir>\n"
                 "       tessary-helper uninstall\n"
                 "       tessary-helper camera-extension activate|deactivate"
              << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    Context ctx;
    std::string error;
    if (!makeContext(ctx, error))
        return fail(error);
    const std::string& verb = args[0];
    if (verb == "install-package" && args.size() == 2)
        return installPackage(ctx, args[1]);
    if (verb == "move-to-applications" && args.size() == 2)
        return moveToApplications(ctx, args[1]);
    if (verb == "uninstall" && args.size() == 1)
        return uninstall(ctx);
    if (verb == "camera-extension" && args.size() == 2)
        return cameraExtension(ctx, args[1]);
    return usage();
}
