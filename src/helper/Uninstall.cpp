#include "helper/Verbs.h"

#include "helper/Fd.h"
#include "helper/InstallFolder.h"
#include "helper/Output.h"
#include "helper/VirtualCameraModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace tessary::helper {

namespace {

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

} // namespace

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

} // namespace tessary::helper
