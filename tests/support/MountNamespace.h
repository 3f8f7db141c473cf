#pragma once

// Starts a test's child process in a mount namespace of its own, with mounts
// made between fork and exec: a path bound read-only over itself (a read-only
// file or folder that root cannot write either), or a small tmpfs (a disk
// that fills). Root, as in CI, has what that takes; an ordinary user gets a
// user namespace where the kernel allows one. Nothing outside the child sees
// the mounts, and they go with it. A child that cannot be set up ends with
// kSkipCode before it runs and says why on its standard error.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace mountns {

constexpr int kSkipCode = 77;

struct Mount {
    enum Kind {
        ReadOnly,
        Tmpfs
    };
    Kind kind;
    QString path;
    QByteArray tmpfsOptions; // e.g. "size=64k"
};

namespace detail {

// Only system calls here: the child runs this between fork and exec.
[[noreturn]] inline void fail(const char* what)
{
    const char* reason = std::strerror(errno);
    const char* parts[] = {"mount namespace: ", what, ": ", reason, "\n"};
    for (const char* p : parts) {
        if (::write(2, p, std::strlen(p)) < 0)
            break;
    }
    ::_exit(kSkipCode);
}

inline void writeProcFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0)
        fail(path);
    ::close(fd);
}

// The flags a read-only remount must keep: a user namespace may not drop them.
inline unsigned long keptFlags(const char* path)
{
    struct statvfs vfs {};
    if (::statvfs(path, &vfs) != 0)
        fail("statvfs");
    unsigned long flags = 0;
    const std::pair<unsigned long, unsigned long> map[]
        = {{ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
           {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto& [st, ms] : map) {
        if (vfs.f_flag & st)
            flags |= ms;
    }
    return flags;
}

} // namespace detail

// Makes `mounts`, in order, in the namespace `process` will start in.
inline void confine(QProcess& process, const QList<Mount>& mounts)
{
    struct Step {
        Mount::Kind kind;
        QByteArray path;
        QByteArray options;
    };
    std::vector<Step> steps;
    for (const Mount& m : mounts)
        steps.push_back({m.kind, QFile::encodeName(m.path), m.tmpfsOptions});
    char uidMap[64];
    char gidMap[64];
    std::snprintf(uidMap, sizeof uidMap, "0 %u 1", unsigned(::getuid()));
    std::snprintf(gidMap, sizeof gidMap, "0 %u 1", unsigned(::getgid()));
    const bool root = ::getuid() == 0;
    process.setChildProcessModifier([steps, root, uidMap = QByteArray(uidMap), gidMap = QByteArray(gidMap)] {
        if (root) {
            if (::unshare(CLONE_NEWNS) != 0)
                detail::fail("unshare");
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                detail::fail("unshare (user namespace)");
            detail::writeProcFile("/proc/self/setgroups", "deny");
            detail::writeProcFile("/proc/self/uid_map", uidMap.constData());
            detail::writeProcFile("/proc/self/gid_map", gidMap.constData());
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            detail::fail("making mounts private");
        for (const Step& s : steps) {
            if (s.kind == Mount::Tmpfs) {
                if (::mount("tmpfs", s.path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, s.options.constData()) != 0)
                    detail::fail("mounting a tmpfs");
                continue;
            }
            if (::mount(s.path.constData(), s.path.constData(), nullptr, MS_BIND, nullptr) != 0)
                detail::fail("binding");
            const unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY | detail::keptFlags(s.path.constData());
            if (::mount(nullptr, s.path.constData(), nullptr, flags, nullptr) != 0)
                detail::fail("making a binding read-only");
        }
    });
}

} // namespace mountns
