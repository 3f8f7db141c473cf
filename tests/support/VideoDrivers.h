#pragma once

// Helpers for the tests that run against the real vivid and v4l2loopback
// drivers (label "vm"; scripts/vm-test.sh boots a machine that has both).

#include "platform/linux/VirtualCameraHost.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>

#include <linux/videodev2.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace videodrivers {

struct NodeInfo {
    QString path;
    QString driver;
    QString card;
};

inline QList<NodeInfo> videoNodes()
{
    QList<NodeInfo> nodes;
    for (const QString& name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System)) {
        const QString path = QStringLiteral("/dev/") + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0)
            nodes.append({path, QString::fromUtf8(reinterpret_cast<const char*>(cap.driver)),
                          QString::fromUtf8(reinterpret_cast<const char*>(cap.card))});
        ::close(fd);
    }
    return nodes;
}

// vivid's capture node, or empty.
inline QString vividNode()
{
    for (const NodeInfo& n : videoNodes()) {
        if (n.driver == QLatin1String("vivid"))
            return n.path;
    }
    return {};
}

// The "Tessary vCam" loopback node, found without our own identity check.
inline QString loopbackNode()
{
    for (const NodeInfo& n : videoNodes()) {
        if (n.card == QLatin1String("Tessary vCam") && n.driver.contains(QLatin1String("loopback")))
            return n.path;
    }
    return {};
}

// Skips the calling test unless both drivers are there. The machine's video
// nodes are looked at only when TESSARY_VIDEO_DRIVER_TESTS says they are meant
// for this, never on a machine with its own cameras: "1" runs the tests where
// both nodes exist, "required" (the VM) fails them where they do not.
#define REQUIRE_VIDEO_DRIVERS()                                                                                      \
    do {                                                                                                             \
        const QByteArray mode = qgetenv("TESSARY_VIDEO_DRIVER_TESTS");                                               \
        if (mode != "1" && mode != "required")                                                                       \
            QSKIP("runs in the VM of scripts/vm-test.sh (or with TESSARY_VIDEO_DRIVER_TESTS=1)");                   \
        if (videodrivers::vividNode().isEmpty() || videodrivers::loopbackNode().isEmpty()) {                        \
            if (mode == "required")                                                                                  \
                QFAIL("vivid or the \"Tessary vCam\" v4l2loopback node is missing");                                 \
            QSKIP("needs vivid and a \"Tessary vCam\" v4l2loopback node");                                           \
        }                                                                                                            \
    } while (0)

// A reader of the loopback, as a video application would open it.
class LoopbackReader {
public:
    explicit LoopbackReader(const QString& node)
        : _fd(::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~LoopbackReader() { close(); }
    LoopbackReader(const LoopbackReader&) = delete;
    LoopbackReader& operator=(const LoopbackReader&) = delete;

    bool isOpen() const { return _fd >= 0; }
    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    bool captureFormat(v4l2_pix_format* pix) const
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (::ioctl(_fd, VIDIOC_G_FMT, &fmt) != 0)
            return false;
        *pix = fmt.fmt.pix;
        return true;
    }

    // One frame by read(); empty when none came within the deadline. The
    // driver's poll() answers only readers that streamed, so a plain reader
    // asks again until a frame is there.
    std::vector<std::uint8_t> readFrame(std::size_t size, QDeadlineTimer deadline)
    {
        std::vector<std::uint8_t> frame(size);
        while (!deadline.hasExpired()) {
            const ssize_t n = ::read(_fd, frame.data(), frame.size());
            if (n == ssize_t(size))
                return frame;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            ::usleep(10000);
        }
        return {};
    }

private:
    int _fd;
};

// Another program streaming a capture node: it owns the capture queue meanwhile.
class BusyStreamer {
public:
    explicit BusyStreamer(const QString& node)
        : _fd(::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC))
    {
        v4l2_requestbuffers req{};
        req.count = 2;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (_fd < 0 || ::ioctl(_fd, VIDIOC_REQBUFS, &req) != 0)
            return;
        for (quint32 i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (::ioctl(_fd, VIDIOC_QBUF, &buf) != 0)
                return;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        _streaming = ::ioctl(_fd, VIDIOC_STREAMON, &type) == 0;
    }
    ~BusyStreamer()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool streaming() const { return _streaming; }

private:
    int _fd;
    bool _streaming = false;
};

} // namespace videodrivers
