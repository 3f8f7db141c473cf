#include "helper/Verbs.h"

#include "helper/CallerRights.h"
#include "helper/InstallFolder.h"
#include "helper/NoFollowFiles.h"
#include "helper/Output.h"
#include "helper/SignedPackage.h"
#include "helper/TarArchive.h"
#include "helper/Version.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

namespace fs = std::filesystem;

namespace tessary::helper {

namespace {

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

} // namespace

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
        return fail("package refused: "
                    + (error.empty() ? std::string("no ") + kExecutableName + " in package" : error));
    }
    if (!swapIn(staging, destination(ctx), error)) {
        fs::remove_all(staging, ec);
        return fail(error);
    }
    say(std::string("installer: installed ") + destination(ctx).string());
    say(kInstallerSuccess);
    return 0;
}

} // namespace tessary::helper
