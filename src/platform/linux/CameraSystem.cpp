/*
 * Finds the V4L2 video nodes under a device root, identifies them through sysfs, and captures
 * frames from a chosen node. scan opens each node, keeps those that capture through streaming I/O
 * plus this application's loopback camera, and gives each a unique id built from USB location,
 * vendor and product, or else from bus info. createSession maps a CameraDevice back to its node
 * path by rescanning. Each V4l2Session owns a delivery thread: callers change flags under one
 * mutex and wake the thread through an eventfd; the thread starts or stops streaming, converts
 * each dequeued buffer to BGR24 with libv4lconvert, scales it into a BGRA pool frame and hands it
 * to the delegate. Streaming needs openInput, addInput, setOutput with a delegate, addOutput and
 * startRunning, in that order of dependency.
 */
#include "platform/linux/CameraSystem.h"

#include "platform/FramePool.h"
#include "platform/UsbLocation.h"
#include "platform/linux/VirtualCameraHost.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::lnx {

namespace {

// Empty when the file cannot be opened; trimming drops the trailing newline sysfs values end with.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Retries calls that a signal interrupted, so EINTR never reaches the callers as a failure.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Reads errno as it is now, so callers take it before another system call such as close can change
// it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The video nodes under devRoot in numeric order ("video2" before "video10").
QStringList videoNodeNames(const QString& devRoot)
{
    // QDir::System is needed because device nodes are not regular files; the pattern then drops
    // names like "video0x" that are not "video" plus digits.
    QStringList names = QDir(devRoot).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    static const QRegularExpression pattern(QStringLiteral("^video(\\d+)$"));
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return !pattern.match(n).hasMatch(); }),
                names.end());
    // mid(5) strips "video", so names compare by number: video2 (2) before video10 (10), where
    // text order would put video10 first.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.mid(5).toInt() < b.mid(5).toInt(); });
    return names;
}

} // namespace

// usbDevice and the ids stay empty unless the node's device link leads to a USB interface whose
// parent directory is the device named before the colon, e.g. interface "1-2:1.0" under device
// "1-2".
SysfsVideoNode readSysfsVideoNode(const QString& sysfsRoot, const QString& node)
{
    SysfsVideoNode info;
    const QString nodeDir = sysfsRoot + QStringLiteral("/class/video4linux/") + node;
    info.name = readText(nodeDir + QStringLiteral("/name"));
    // canonicalFilePath resolves the device symlink and gives an empty string when the target does
    // not exist.
    const QString interfaceDir = QFileInfo(nodeDir + QStringLiteral("/device")).canonicalFilePath();
    if (interfaceDir.isEmpty())
        return info;
    // USB interfaces are named "<device>:<config>.<interface>".
    const QString interfaceName = QFileInfo(interfaceDir).fileName();
    if (!interfaceName.contains(QLatin1Char(':')))
        return info;
    const QString deviceDir = QFileInfo(interfaceDir).path();
    const QString deviceName = QFileInfo(deviceDir).fileName();
    if (deviceName != interfaceName.section(QLatin1Char(':'), 0, 0))
        return info;
    const quint32 location = usbLocationIdFromSysfsName(deviceName);
    // The all-ones location is treated as no location and leaves the node non-USB.
    if (location == 0xFFFFFFFFu)
        return info;
    info.usbDevice = deviceName;
    info.locationId = location;
    // Lower-cased so ids built from these read alike whatever case the files use.
    info.vendorId = readText(deviceDir + QStringLiteral("/idVendor")).toLower();
    info.productId = readText(deviceDir + QStringLiteral("/idProduct")).toLower();
    return info;
}

// Both flags are needed because the session captures only through streaming (mmap) buffers.
bool isVideoCaptureNode(quint32 deviceCaps)
{
    return (deviceCaps & V4L2_CAP_VIDEO_CAPTURE) && (deviceCaps & V4L2_CAP_STREAMING);
}

// For USB cameras the id is location plus vendor plus product, so it does not change when node
// numbers do; other nodes fall back to "v4l2:" plus bus info.
QString cameraUniqueId(const SysfsVideoNode& sysfs, const QString& busInfo)
{
    if (sysfs.usbDevice.isEmpty())
        return QStringLiteral("v4l2:") + busInfo;
    return usbLocationText(sysfs.locationId) + sysfs.vendorId + sysfs.productId;
}

bool checkFrameGeometry(quint32 pixelFormat, int width, int height, int bytesPerLine, quint32 bytesUsed, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (width <= 0 || height <= 0)
        return fail(QStringLiteral("empty frame size %1x%2").arg(width).arg(height));
    int bytesPerPixel = 0;
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        // Compressed: any non-empty payload; the decoder checks the rest.
        return bytesUsed > 0 ? true : fail(QStringLiteral("empty compressed frame"));
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21: {
        if (bytesPerLine < width)
            return fail(QStringLiteral("stride %1 below width %2").arg(bytesPerLine).arg(width));
        // Planar 4:2:0 carries a full luma plane and two quarter-size chroma planes, so 1.5 times
        // stride times height: 640x480 at stride 640 needs 460800 bytes.
        const quint64 needed = quint64(bytesPerLine) * quint64(height) * 3 / 2;
        if (bytesUsed < needed)
            return fail(QStringLiteral("short frame: %1 of %2 bytes").arg(bytesUsed).arg(needed));
        return true;
    }
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_RGB565:
        bytesPerPixel = 2;
        break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        bytesPerPixel = 3;
        break;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
        bytesPerPixel = 4;
        break;
    default:
        bytesPerPixel = 1; // unknown packed format: at least one byte a pixel
        break;
    }
    if (bytesPerLine < width * bytesPerPixel)
        return fail(QStringLiteral("stride %1 below %2 bytes a row").arg(bytesPerLine).arg(width * bytesPerPixel));
    // The last row need not carry the padding.
    const quint64 needed = quint64(bytesPerLine) * quint64(height - 1) + quint64(width * bytesPerPixel);
    if (bytesUsed < needed)
        return fail(QStringLiteral("short frame: %1 of %2 bytes").arg(bytesUsed).arg(needed));
    return true;
}

// Nearest-neighbour scaling from packed BGR24 into the frame's BGRA rows; with a null source, an
// empty size or a frame buffer smaller than bytesPerRow times height it writes nothing.
void scaleBgr24ToBgra(const std::uint8_t* src, int srcWidth, int srcHeight, int srcBytesPerLine, VideoFrame& dst)
{
    if (!src || srcWidth <= 0 || srcHeight <= 0 || dst.width <= 0 || dst.height <= 0
        || dst.bytes.size() < std::size_t(dst.bytesPerRow) * std::size_t(dst.height))
        return;
    // thread_local keeps one column map per thread, reused across frames instead of reallocated.
    thread_local std::vector<int> xMap;
    xMap.resize(std::size_t(dst.width));
    for (int x = 0; x < dst.width; ++x)
        xMap[std::size_t(x)] = int(qint64(x) * srcWidth / dst.width) * 3;
    for (int y = 0; y < dst.height; ++y) {
        // The 64-bit product keeps y times srcHeight from overflowing before the division.
        const std::uint8_t* in = src + std::size_t(qint64(y) * srcHeight / dst.height) * std::size_t(srcBytesPerLine);
        std::uint8_t* out = dst.row(y);
        for (int x = 0; x < dst.width; ++x) {
            const std::uint8_t* p = in + xMap[std::size_t(x)];
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            // Bytes are copied in source order, so B, G, R stay in place and alpha is set opaque.
            out[3] = 255;
            out += 4;
        }
    }
}

// Authorized as soon as one node opens; Denied when nodes exist and none opens; with no nodes at
// all there is nothing to deny, so Authorized.
CameraSystem::Authorization cameraAccess(const QString& devRoot)
{
    bool anyNode = false;
    for (const QString& name : videoNodeNames(devRoot)) {
        anyNode = true;
        const int fd = ::open(QFile::encodeName(devRoot + QLatin1Char('/') + name).constData(),
                              O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return CameraSystem::Authorization::Authorized;
        }
    }
    return anyNode ? CameraSystem::Authorization::Denied : CameraSystem::Authorization::Authorized;
}

// ---- Capture ----------------------------------------------------------------

namespace {

// Callers and the delivery thread share the fields under _mutex; the fields after "Delivery thread
// only" are touched by run and what it calls.
class V4l2Session final : public CaptureSession {
public:
    V4l2Session(QString path, bool present)
        : _path(std::move(path))
        , _present(present)
    {
        _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Started in the body, so every member, including those declared after _thread, already
        // exists when run begins.
        _thread = std::thread([this] { run(); });
    }

    ~V4l2Session() override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // _quit is set under the lock so run sees it; the notify frees a waiting startRunning
            // and the wake ends a blocking poll.
            _quit = true;
        }
        _started.notify_all();
        wake();
        if (_thread.get_id() == std::this_thread::get_id())
            _thread.detach(); // cannot happen with our owners; never join ourselves
        else
            _thread.join();
        // Closed only after the join, so the thread no longer uses either descriptor.
        if (_fd >= 0)
            ::close(_fd);
        if (_wakeFd >= 0)
            ::close(_wakeFd);
    }

    bool openInput(QString* error) override
    {
        auto fail = [error](const QString& text) {
            if (error)
                *error = text;
            return false;
        };
        // createSession passes false when no scanned node matched the device.
        if (!_present)
            return fail(QStringLiteral("The camera is not connected."));
        const int fd = ::open(QFile::encodeName(_path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(QStringLiteral("%1: %2").arg(_path, errnoText()));
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) {
            const QString text = errnoText();
            ::close(fd);
            return fail(QStringLiteral("%1: %2").arg(_path, text));
        }
        // With V4L2_CAP_DEVICE_CAPS, device_caps describe this node alone; capabilities cover the
        // whole device.
        const quint32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!isVideoCaptureNode(caps)) {
            ::close(fd);
            return fail(QStringLiteral("%1 does not capture video").arg(_path));
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
        return true;
    }

    bool canAddInput() const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _fd >= 0 && !_inputAdded;
    }

    void addInput() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only an opened node can be added; without one the flag is cleared.
        _inputAdded = _fd >= 0;
    }

    void setOutput(const OutputSettings& settings, CaptureDelegate* delegate) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _settings = settings;
        _delegate = delegate;
    }

    void addOutput() override { setFlag(_outputAdded, true); }
    void removeOutput() override { setFlag(_outputAdded, false); }

    // Answers once streaming has started or failed (isRunning() then says
    // which), so a camera that another program holds is reported at once.
    // From a delivery callback it cannot wait: the loop starts it afterwards.
    void startRunning() override
    {
        // Ticket 0 means do not wait: not running, something needed for streaming missing, or
        // called on the delivery thread, which would wait for itself.
        quint64 ticket = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _running = _inputAdded;
            if (_running && _outputAdded && _delegate && _fd >= 0 && std::this_thread::get_id() != _thread.get_id())
                ticket = ++_startRequests;
        }
        wake();
        if (ticket == 0)
            return;
        std::unique_lock<std::mutex> lock(_mutex);
        // Bounded: a driver that hangs in an ioctl must not hang the caller.
        _started.wait_for(lock, std::chrono::seconds(5), [&] { return _startAnswers >= ticket || _quit; });
    }

    void stopRunning() override { setFlag(_running, false); }

    bool isRunning() const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _running;
    }

private:
    // MAP_FAILED marks a buffer never mapped, so stopStreaming unmaps only the mapped ones.
    struct Buffer {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    void setFlag(bool& flag, bool value)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            flag = value;
        }
        wake();
    }

    void answerStart(quint64 request)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // One answer covers every request up to it: if requests 3 and 4 are pending and the
            // loop read 4, answering 4 releases both waiters.
            _startAnswers = std::max(_startAnswers, request);
        }
        _started.notify_all();
    }

    void wake()
    {
        const quint64 one = 1;
        if (_wakeFd >= 0)
            (void)!::write(_wakeFd, &one, sizeof one);
    }

    void run()
    {
        for (;;) {
            bool wantStream;
            int fd;
            quint64 request;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_quit)
                    break;
                // Snapshot under the lock; the ioctls below run unlocked so callers are not held
                // up by the driver.
                wantStream = _running && _outputAdded && _delegate && _fd >= 0;
                fd = _fd;
                request = _startRequests;
            }
            // On a failed start, stopStreaming releases whatever was set up, running is cleared
            // and the waiter is answered, so startRunning returns with isRunning false.
            if (wantStream && !_streaming && !startStreaming(fd)) {
                stopStreaming(fd);
                setFlag(_running, false);
                answerStart(request);
                continue;
            }
            if (!wantStream && _streaming)
                stopStreaming(fd);
            // Answered once streaming matches what was asked, whether it changed or not.
            answerStart(request);

            pollfd fds[2] = {{_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
            const int count = _streaming ? 2 : 1;
            // The node is polled only while streaming; then the 2 s timeout makes the loop recheck
            // its state even without frames or wakes, while idle it blocks until a wake.
            const int ready = ::poll(fds, nfds_t(count), _streaming ? 2000 : -1);
            // Any poll error other than an interrupt ends the thread.
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                quint64 drained;
                (void)!::read(_wakeFd, &drained, sizeof drained);
            }
            if (_streaming && (fds[1].revents & (POLLERR | POLLHUP))) {
                qWarning().noquote() << "v4l2:" << _path << "stopped delivering (unplugged?)";
                stopStreaming(fd);
                setFlag(_running, false);
                continue;
            }
            if (_streaming && (fds[1].revents & POLLIN))
                readFrame(fd);
        }
        // After quitting, streaming is stopped on the descriptor the session holds now.
        int fd;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            fd = _fd;
        }
        if (_streaming)
            stopStreaming(fd);
    }

    // On failure it returns with partial state (converter, mapped buffers) for the caller's
    // stopStreaming to release.
    bool startStreaming(int fd)
    {
        OutputSettings out;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            out = _settings;
        }
        if (out.width <= 0 || out.height <= 0)
            return false;
        _convert = v4lconvert_create(fd);
        if (!_convert) {
            qWarning().noquote() << "v4l2:" << _path << "no format converter";
            return false;
        }
        v4l2_format dest{};
        dest.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        dest.fmt.pix.width = quint32(out.width);
        dest.fmt.pix.height = quint32(out.height);
        dest.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        dest.fmt.pix.field = V4L2_FIELD_NONE;
        v4l2_format src{};
        // try_format picks a native format the converter can turn into BGR24 at about the asked
        // size; S_FMT applies it and may adjust it again.
        if (v4lconvert_try_format(_convert, &dest, &src) != 0 || xioctl(fd, VIDIOC_S_FMT, &src) == -1) {
            qWarning().noquote() << "v4l2:" << _path << "cannot set a capture format:" << errnoText();
            return false;
        }
        // The driver may have adjusted the size: convert at what it delivers.
        _src = src;
        _dest = src;
        _dest.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        // Tightly packed BGR24 at the delivered size: 640x480 gives 1920 bytes a line and 921600
        // bytes.
        _dest.fmt.pix.bytesperline = _src.fmt.pix.width * 3;
        _dest.fmt.pix.sizeimage = _dest.fmt.pix.bytesperline * _src.fmt.pix.height;
        _bgr.resize(_dest.fmt.pix.sizeimage);

        v4l2_requestbuffers req{};
        // The driver may grant another count; fewer than two buffers are refused.
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_REQBUFS, &req) == -1 || req.count < 2) {
            qWarning().noquote() << "v4l2:" << _path << "no capture buffers:" << errnoText();
            return false;
        }
        _buffers.assign(req.count, Buffer{});
        for (quint32 i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &buf) == -1)
                return false;
            _buffers[i].length = buf.length;
            _buffers[i].start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
            // Each buffer is mapped and queued in turn, so streaming starts with all of them owned
            // by the driver.
            if (_buffers[i].start == MAP_FAILED || xioctl(fd, VIDIOC_QBUF, &buf) == -1)
                return false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_STREAMON, &type) == -1) {
            qWarning().noquote() << "v4l2:" << _path << "cannot start streaming:" << errnoText();
            return false;
        }
        // Frames are sized to the requested output; scaleBgr24ToBgra bridges the driver's size to
        // it.
        _pool = std::make_unique<FramePool>(out.width, out.height, 4);
        _streaming = true;
        return true;
    }

    // Works after a partial start too: STREAMOFF only when streaming, and a REQBUFS with count 0
    // frees the driver's buffers.
    void stopStreaming(int fd)
    {
        if (_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : _buffers) {
            if (b.start != MAP_FAILED)
                ::munmap(b.start, b.length);
        }
        _buffers.clear();
        if (fd >= 0) {
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(fd, VIDIOC_REQBUFS, &req);
        }
        if (_convert) {
            v4lconvert_destroy(_convert);
            _convert = nullptr;
        }
        _streaming = false;
    }

    void readFrame(int fd)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buf) == -1)
            return;
        CaptureDelegate* delegate;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Frames are handed on only while running with the output added; otherwise they are
            // read and requeued.
            delegate = (_running && _outputAdded) ? _delegate : nullptr;
        }
        VideoFramePtr frame;
        QString why;
        // The buffer must be known, within its mapped length, free of the error flag and long
        // enough for the source geometry.
        const bool whole = buf.index < _buffers.size() && buf.bytesused <= _buffers[buf.index].length
            && !(buf.flags & V4L2_BUF_FLAG_ERROR)
            && checkFrameGeometry(_src.fmt.pix.pixelformat, int(_src.fmt.pix.width), int(_src.fmt.pix.height),
                                  int(_src.fmt.pix.bytesperline), buf.bytesused, &why);
        if (delegate && whole) {
            const int converted = v4lconvert_convert(
                _convert, &_src, &_dest, static_cast<unsigned char*>(_buffers[buf.index].start), int(buf.bytesused),
                _bgr.data(), int(_bgr.size()));
            // Anything less than a full BGR image counts as a drop.
            if (converted >= int(_dest.fmt.pix.sizeimage)) {
                frame = _pool->acquire();
                if (!frame)
                    frame = VideoFrame::create(_pool->width(), _pool->height());
                scaleBgr24ToBgra(_bgr.data(), int(_dest.fmt.pix.width), int(_dest.fmt.pix.height),
                                 int(_dest.fmt.pix.bytesperline), *frame);
                // The driver timestamp in microseconds fills both of the first two timing fields.
                const qint64 us = qint64(buf.timestamp.tv_sec) * 1000000 + buf.timestamp.tv_usec;
                frame->timing = {us, us, 0};
            }
        }
        // Requeued before the delegate is called, so a slow delegate does not keep the buffer from
        // the driver.
        xioctl(fd, VIDIOC_QBUF, &buf);
        if (!delegate)
            return;
        if (frame)
            delegate->didOutput(frame);
        else
            delegate->didDrop();
    }

    const QString _path;
    const bool _present;
    int _wakeFd = -1;
    std::thread _thread;

    mutable std::mutex _mutex;
    int _fd = -1;
    bool _inputAdded = false;
    bool _outputAdded = false;
    bool _running = false;
    bool _quit = false;
    OutputSettings _settings;
    CaptureDelegate* _delegate = nullptr;
    std::condition_variable _started;
    quint64 _startRequests = 0; // startRunning calls that wait for an answer
    quint64 _startAnswers = 0;  // the last of them the delivery thread answered

    // Delivery thread only.
    bool _streaming = false;
    v4lconvert_data* _convert = nullptr;
    v4l2_format _src{};
    v4l2_format _dest{};
    std::vector<Buffer> _buffers;
    std::vector<std::uint8_t> _bgr;
    std::unique_ptr<FramePool> _pool;
};

} // namespace

// Both roots are parameters, so scanning reads whatever trees are given.
CameraSystem::CameraSystem(QString sysfsRoot, QString devRoot)
    : _sysfsRoot(std::move(sysfsRoot))
    , _devRoot(std::move(devRoot))
{
}

QList<CameraSystem::Node> CameraSystem::scan() const
{
    QList<Node> nodes;
    QStringList ids;
    for (const QString& name : videoNodeNames(_devRoot)) {
        const QString path = _devRoot + QLatin1Char('/') + name;
        // Nodes that cannot be opened or queried are left out of the list.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        const bool queried = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (!queried)
            continue;
        const quint32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        const QString card = QString::fromUtf8(reinterpret_cast<const char*>(cap.card)).trimmed();
        // The virtual camera's loopback offers capture only while it is fed
        // (exclusive_caps); it is listed all the same, as the extension's camera is.
        const bool ours = isTessaryLoopback(QString::fromUtf8(reinterpret_cast<const char*>(cap.driver)), card);
        // The loopback is kept even when it offers no capture at the moment.
        if (!isVideoCaptureNode(caps) && !ours)
            continue;
        const QString busInfo = QString::fromUtf8(reinterpret_cast<const char*>(cap.bus_info)).trimmed();
        Node node;
        node.path = path;
        node.device.localizedName = card;
        node.device.uniqueId = cameraUniqueId(readSysfsVideoNode(_sysfsRoot, name), busInfo);
        // Two capture nodes of one device stay apart.
        if (ids.contains(node.device.uniqueId))
            node.device.uniqueId += QLatin1Char(':') + name;
        // A bus info starting "usb-" marks an external camera; anything else counts as built-in.
        node.device.kind = busInfo.startsWith(QLatin1String("usb-")) ? CameraDevice::Kind::External
                                                                      : CameraDevice::Kind::BuiltIn;
        ids << node.device.uniqueId;
        nodes << node;
    }
    return nodes;
}

QList<CameraDevice> CameraSystem::devices() const
{
    QList<CameraDevice> list;
    for (const Node& node : scan())
        list << node.device;
    return list;
}

CameraSystem::Authorization CameraSystem::authorization() const
{
    return cameraAccess(_devRoot);
}

// Nothing is prompted: the answer mirrors authorization and is delivered on a detached thread,
// possibly after this returns.
void CameraSystem::requestAccess(std::function<void(bool granted)> answer)
{
    const bool granted = authorization() == Authorization::Authorized;
    if (answer)
        std::thread([answer = std::move(answer), granted] { answer(granted); }).detach();
}

std::unique_ptr<CaptureSession> CameraSystem::createSession(const CameraDevice& device)
{
    for (const Node& node : scan()) {
        if (node.device.uniqueId == device.uniqueId)
            return std::make_unique<V4l2Session>(node.path, true);
    }
    // An unknown device still yields a session, whose openInput then fails with "The camera is not
    // connected."
    return std::make_unique<V4l2Session>(QString(), false);
}

} // namespace platform::lnx
