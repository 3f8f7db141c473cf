/*
 * Copies a user's install folder into the install root, taking only the files its manifest lists.
 * moveToApplications checks the path and opens the folder as the caller, refuses folders
 * overlapping the install root, reads the manifest through that descriptor with readManifest, then
 * has copyEntry copy each entry and the manifest into a fresh staging folder before swapIn
 * replaces the installed copy. Every source lookup runs under CallerRights and starts at an opened
 * descriptor, while the staging side is written with the helper's own rights.
 */
#include "helper/Verbs.h"

#include "helper/BundleManifest.h"
#include "helper/CallerRights.h"
#include "helper/InstallFolder.h"
#include "helper/NoFollowFiles.h"
#include "helper/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fs = std::filesystem;

namespace tessary::helper {

namespace {

bool readManifest(int dirFd, const Context& ctx, std::vector<std::string>& entries, std::string& error)
{
    const Fd fd(
        ::openat(dirFd, tessary::BundleManifest::kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // The size is checked before reading, so readUpTo never reads more than kMaxSize bytes.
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
        // With O_NOFOLLOW, ELOOP means the last name is a symbolic link; its text is copied as a
        // link instead of being followed.
        if (openError == ELOOP) {
            char text[4096];
            const ssize_t n = ::readlinkat(parent.get(), name.c_str(), text, sizeof text);
            // readlinkat neither ends the text with a zero nor reports truncation, so a result
            // filling the whole buffer is treated as unreadable.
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
        // O_NONBLOCK keeps the open of a pipe from waiting; fstat then refuses anything that is
        // not a regular file.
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
    // The caller's rights ended with the block above, so staging folders are made with the
    // helper's own.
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
    // O_EXCL fails on an existing name, and 0600 keeps the file closed until fchmod sets its final
    // mode: the source bits masked with 0755, so 0775 becomes 0755, 0664 becomes 0644 and set-id
    // bits are dropped.
    const Fd out(::openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out || !copyData(in.get(), out.get()) || ::fchmod(out.get(), st.st_mode & 0755) != 0) {
        error = "cannot copy " + entry;
        return false;
    }
    return true;
}

} // namespace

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
    // With the root "/opt/tessary", a source "/opt/tessary/x" or "/opt" is refused, since the copy
    // would read from or write into itself.
    if (source == ctx.installRoot || isBelow(source, ctx.installRoot) || isBelow(ctx.installRoot, source))
        return fail("source overlaps the install root: " + arg);
    std::vector<std::string> entries;
    {
        const CallerRights asCaller(ctx);
        if (!asCaller.ok())
            return fail("cannot take the calling user's rights");
        // Both checks go through dirFd, so they look at the folder that was opened, not at
        // whatever the name now points to.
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
    // The manifest is added last, past isValidEntry, which refuses its name as an entry.
    entries.push_back(tessary::BundleManifest::kFileName);
    for (const std::string& entry : entries) {
        if (!copyEntry(ctx, dirFd.get(), stagingFd.get(), entry, error)) {
            copied = false;
            // error keeps the failing entry's message for the report below.
            break;
        }
    }
    std::error_code ec;
    // Checking staging again refuses a package whose executable entry was copied as a link, which
    // is not a regular file there.
    if (!copied || !isInstallFolder(stagingFd.get())) {
        fs::remove_all(staging, ec);
        return fail("Failed to copy '" + source.string() + "' to '" + dest.string() + "'"
                    + (error.empty() ? std::string(".") : ": " + error));
    }
    if (!swapIn(staging, dest, error)) {
        fs::remove_all(staging, ec);
        return fail(error);
    }
    say("Finished moving '" + source.string() + "' to '" + dest.string() + "'");
    say(kSuccessMarker);
    return 0;
}

} // namespace tessary::helper
