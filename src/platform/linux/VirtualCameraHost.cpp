/*
 * Feeds a v4l2loopback output node with a fixed 1280x720 YUYV stream converted from BGRA frames,
 * behind a fixed object model of one device with a source and a sink stream. startStream finds the
 * loopback by driver and card name, sets the format, turns streaming on and starts a writer thread
 * that drains the shared SinkQueue. stopStream sets the stop flag, wakes and joins that thread,
 * then closes the node. _mutex guards descriptor, node and writer; _blankMutex with _blanked
 * guards the blank counters through which blankStream asks the writer for a black frame and waits
 * for it. clientCount scans a proc-style tree for other descriptors on the node.
 */
#include "platform/linux/VirtualCameraHost.h"

#include "platform/SinkQueue.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::lnx {

namespace {

constexpr VirtualCameraHost::ObjectId kDevice = 1;
constexpr VirtualCameraHost::ObjectId kSourceStream = 2;
constexpr VirtualCameraHost::ObjectId kSinkStream = 3;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
const QString kDeviceUid = QStringLiteral("8757577A-FEB6-42C2-B332-4F61495211BC");

inline std::uint8_t clampByte(int v)
{
    return std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

// Both the driver name and the card label must match, so other loopback devices are ignored.
bool isTessaryLoopback(const QString& driver, const QString& card)
{
    return driver == QLatin1String(kLoopbackDriver) && card == QLatin1String("Tessary vCam");
}

// Nearest-neighbour scaling: output row y reads source row y*frame.height/height, and xMap gives
// each column's byte offset, e.g. with frame.width 640 and width 1280 column 3 maps to pixel 1,
// offset 4. A frame that is not BGRA or too small for its stated size is not read at all: the
// output is filled with Y=16 and chroma 128, which is black, and the writer relies on this for its
// black frame.
void bgraToYuyv(const VideoFrame& frame, std::uint8_t* out, int width, int height)
{
    const bool usable = frame.format == PixelFormat::BGRA && frame.width > 0 && frame.height > 0
        && frame.bytesPerRow >= frame.width * 4
        && frame.bytes.size() >= std::size_t(frame.bytesPerRow) * std::size_t(frame.height);
    // Source byte offset of each output column, worked out once per frame
    // rather than with a division per pixel.
    thread_local std::vector<std::size_t> xMap;
    if (usable) {
        xMap.resize(std::size_t(std::max(width, 0)));
        for (int x = 0; x < width; ++x)
            xMap[std::size_t(x)] = std::size_t(qint64(x) * frame.width / width) * 4;
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* o = out + std::size_t(y) * std::size_t(width) * 2;
        if (!usable) {
            for (int x = 0; x < width; ++x) {
                o[x * 2] = 16;
                o[x * 2 + 1] = 128;
            }
            continue;
        }
        const std::uint8_t* in = frame.row(int(qint64(y) * frame.height / height));
        // Pixels go in pairs because YUYV stores Y0 U Y1 V: each pixel keeps its own luma while
        // the pair shares one chroma sample from their average.
        for (int x = 0; x + 1 < width; x += 2) {
            const std::uint8_t* p0 = in + xMap[std::size_t(x)];
            const std::uint8_t* p1 = in + xMap[std::size_t(x + 1)];
            // Integer BT.601 limited range: white (255,255,255) gives ((220*255+128)>>8)+16 = 235,
            // black gives 16.
            auto luma = [](const std::uint8_t* p) { return ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16; };
            const int b = (p0[0] + p1[0]) / 2, g = (p0[1] + p1[1]) / 2, r = (p0[2] + p1[2]) / 2;
            o[x * 2] = clampByte(luma(p0));
            o[x * 2 + 1] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            o[x * 2 + 2] = clampByte(luma(p1));
            o[x * 2 + 3] = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

// _wake is the frame that stopStream and blankStream enqueue only to wake the writer out of its
// wait.
VirtualCameraHost::VirtualCameraHost(QString devRoot, QString procRoot)
    : _devRoot(std::move(devRoot))
    , _procRoot(std::move(procRoot))
    , _queue(std::make_shared<SinkQueue>(4))
    , _wake(VideoFrame::create(0, 0))
{
}

VirtualCameraHost::~VirtualCameraHost()
{
    // Joins any running writer and closes the node, so the thread cannot outlive the object; with
    // nothing running this only clears the queue.
    stopStream(kDevice, kSinkStream);
}

QString findTessaryLoopback(const QString& devRoot)
{
    const QStringList names = QDir(devRoot).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        const QString path = devRoot + QLatin1Char('/') + name;
        // Each video* node is opened non-blocking just to query its capabilities and closed at
        // once; nodes that cannot be opened or queried are skipped, and the first match in listing
        // order wins.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (ok
            && isTessaryLoopback(QString::fromUtf8(reinterpret_cast<const char*>(cap.driver)),
                                 QString::fromUtf8(reinterpret_cast<const char*>(cap.card)).trimmed()))
            return path;
    }
    return {};
}

QList<VirtualCameraHost::ObjectId> VirtualCameraHost::devices() const
{
    // The device is listed only while findNode yields a node, so it vanishes from the list when
    // none is found.
    if (findNode().isEmpty())
        return {};
    return {kDevice};
}

QString VirtualCameraHost::deviceUid(ObjectId device) const
{
    return device == kDevice ? kDeviceUid : QString();
}

QList<VirtualCameraHost::ObjectId> VirtualCameraHost::streams(ObjectId device) const
{
    if (device != kDevice)
        return {};
    return {kSourceStream, kSinkStream};
}

std::shared_ptr<SinkQueue> VirtualCameraHost::copyBufferQueue(ObjectId stream, int* status)
{
    // Only the sink stream has a queue; the same queue object is handed out every time and lives
    // across start and stop.
    if (stream != kSinkStream) {
        if (status)
            *status = EINVAL;
        return {};
    }
    if (status)
        *status = 0;
    return _queue;
}

int VirtualCameraHost::startStream(ObjectId device, ObjectId stream)
{
    // Returns 0 or an errno value; a running stream returns 0 without reopening the node.
    if (device != kDevice || stream != kSinkStream)
        return EINVAL;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0)
        return 0;
    const QString node = findNode();
    if (node.isEmpty()) {
        qWarning() << "v4l2loopback not loaded: virtual camera unavailable";
        return ENODEV;
    }
    const int fd = ::open(QFile::encodeName(node).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = kWidth;
    fmt.fmt.pix.height = kHeight;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // YUYV takes two bytes per pixel: 1280*2 = 2560 bytes per line and 1280*720*2 = 1843200 per
    // image, the same size the writer always writes.
    fmt.fmt.pix.bytesperline = kWidth * 2;
    fmt.fmt.pix.sizeimage = kWidth * kHeight * 2;
    fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (::ioctl(fd, VIDIOC_S_FMT, &fmt) == -1) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // Marks this descriptor as the writer: with exclusive_caps the driver
    // gives the output capability back only when a writer that streamed
    // closes; one that only wrote leaves the next writer's S_FMT refused.
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (::ioctl(fd, VIDIOC_STREAMON, &type) == -1) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // _writing is set before the thread starts so that a blankStream arriving now waits for this
    // writer instead of returning at once.
    _fd = fd;
    _node = node;
    _stop = false;
    {
        std::lock_guard<std::mutex> blank(_blankMutex);
        _writing = true;
    }
    _writer = std::thread([this, fd] { write(fd); });
    return 0;
}

int VirtualCameraHost::stopStream(ObjectId device, ObjectId stream)
{
    if (device != kDevice || stream != kSinkStream)
        return EINVAL;
    // Held throughout (the writer never takes it): a start in between would
    // have its new writer stopped by this stop's flag.
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
    // Order matters: flag, wake, join, then clear the queue so frames enqueued meanwhile do not
    // reach the next start; the descriptor is closed only after the writer that uses it has
    // exited.
    _queue->enqueue(_wake); // wakes the writer; dropped unseen
    if (_writer.joinable())
        _writer.join();
    _queue->clear();
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _node.clear();
    return 0;
}

bool VirtualCameraHost::blankStream(ObjectId stream, int timeoutMs)
{
    if (stream != kSinkStream)
        return false;
    std::unique_lock<std::mutex> lock(_blankMutex);
    // No writer: its last frame was black, and the next one's first is.
    if (!_writing)
        return true;
    // Each request takes the next ticket; the writer stores the latest asked value in _blanksDone,
    // so one black frame satisfies every request made before it. Example: tickets 5 and 6 are
    // asked before the writer checks; it writes once, sets done to 6 and both waiters return true.
    // Clearing the queue keeps older pictures from following the blank. False means the timeout
    // passed.
    const quint64 ticket = ++_blanksAsked;
    lock.unlock();
    _queue->clear();
    _queue->enqueue(_wake); // wakes the writer; a blank is due before any frame
    lock.lock();
    return _blanked.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return _blanksDone >= ticket || !_writing; });
}

// Returns -1 when the node is not a character device, otherwise the number of descriptors in
// processes owned by uid that refer to it, by path or by device number, leaving out this process's
// own writer descriptor. Directories that cannot be read are skipped.
int countNodeOpeners(const QString& procRoot, const QString& node, uid_t uid, pid_t ownPid, int ownFd)
{
    struct stat nodeStat {};
    if (::stat(QFile::encodeName(node).constData(), &nodeStat) != 0 || !S_ISCHR(nodeStat.st_mode))
        return -1;
    const QByteArray nodePath = QFile::encodeName(node);
    int count = 0;
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pidText : pids) {
        bool ok = false;
        const pid_t pid = pid_t(pidText.toInt(&ok));
        if (!ok)
            continue;
        const QByteArray processDir = QFile::encodeName(procRoot + QLatin1Char('/') + pidText);
        struct stat processStat {};
        if (::stat(processDir.constData(), &processStat) != 0 || processStat.st_uid != uid)
            continue;
        const QByteArray fdDir = processDir + "/fd";
        DIR* dir = ::opendir(fdDir.constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            // Skips "." and ".." and anything that is not a descriptor number.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            if (pid == ownPid && std::atoi(entry->d_name) == ownFd)
                continue;
            const QByteArray link = fdDir + '/' + entry->d_name;
            char target[256];
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            // Only device files can be the node; stat the rest no further.
            if (std::strncmp(target, "/dev/", 5) != 0)
                continue;
            struct stat fdStat {};
            // The device-number test also counts a descriptor opened through another device file
            // for the same device.
            if (std::strcmp(target, nodePath.constData()) == 0
                || (::stat(link.constData(), &fdStat) == 0 && S_ISCHR(fdStat.st_mode)
                    && fdStat.st_rdev == nodeStat.st_rdev))
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

std::optional<QString> VirtualCameraHost::clientCount(ObjectId stream) const
{
    if (stream != kSinkStream)
        return std::nullopt;
    QString node;
    int ownFd;
    {
        // Node and descriptor are copied under the lock; the slow directory scan then runs without
        // holding it.
        std::lock_guard<std::mutex> lock(_mutex);
        node = _node;
        ownFd = _fd;
    }
    // Not feeding: whoever has the node open is not watching us.
    if (ownFd < 0 || node.isEmpty())
        return std::nullopt;
    const int count = countNodeOpeners(_procRoot, node, ::getuid(), ::getpid(), ownFd);
    if (count < 0)
        return std::nullopt;
    // Reported as text; nullopt when not streaming, when another stream is asked, or when the node
    // cannot be checked.
    return QString::number(count);
}

void VirtualCameraHost::write(int fd)
{
    constexpr std::chrono::milliseconds idle(1000);
    std::vector<std::uint8_t> yuyv(std::size_t(kWidth) * kHeight * 2);
    std::vector<std::uint8_t> black(yuyv.size());
    // A default VideoFrame fails bgraToYuyv's checks, so this buffer comes out black.
    bgraToYuyv(VideoFrame(), black.data(), kWidth, kHeight);
    // Whatever an earlier writer left in the driver's buffers goes first.
    writeFrame(fd, black);
    auto lastWrite = std::chrono::steady_clock::now();
    while (!_stop) {
        VideoFramePtr frame = _queue->waitDequeue(int(idle.count()));
        if (_stop)
            break;
        // A frame taken before a blank was asked for is older than the blank.
        if (blankIfAsked(fd, black)) {
            lastWrite = std::chrono::steady_clock::now();
            continue;
        }
        if (!frame) {
            // With no input for a second, a black frame is written and repeated every second, so
            // the stream goes black while idle instead of holding the last picture.
            if (std::chrono::steady_clock::now() - lastWrite >= idle) {
                writeFrame(fd, black);
                lastWrite = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (!frame->hasImage())
            continue;
        bgraToYuyv(*frame, yuyv.data(), kWidth, kHeight);
        frame.reset(); // back to its pool before the write blocks
        // Asked for while converting: the picture is older than the blank.
        if (blankIfAsked(fd, black)) {
            lastWrite = std::chrono::steady_clock::now();
            continue;
        }
        writeFrame(fd, yuyv);
        lastWrite = std::chrono::steady_clock::now();
    }
    // The stopped feed's last picture must not be what a reader gets next.
    writeFrame(fd, black);
    {
        std::lock_guard<std::mutex> lock(_blankMutex);
        _writing = false;
        // The final black frame counts as every blank asked so far, so all waiting blankStream
        // calls wake and return true.
        _blanksDone = _blanksAsked;
    }
    _blanked.notify_all();
}

bool VirtualCameraHost::blankIfAsked(int fd, const std::vector<std::uint8_t>& black)
{
    // The counter is read under the lock, but the frame is written outside it, so blankStream
    // callers are not held back during a slow write.
    quint64 asked;
    {
        std::lock_guard<std::mutex> lock(_blankMutex);
        asked = _blanksAsked;
        if (asked == _blanksDone)
            return false;
    }
    writeFrame(fd, black);
    {
        std::lock_guard<std::mutex> lock(_blankMutex);
        _blanksDone = asked;
    }
    _blanked.notify_all();
    return true;
}

bool VirtualCameraHost::writeFrame(int fd, const std::vector<std::uint8_t>& frame)
{
    // The driver may take part of a frame: the rest follows, or the frame
    // counts as dropped.
    std::size_t done = 0;
    // A zero-byte write or any error other than EINTR drops the frame and returns false; EAGAIN is
    // counted as dropped without a warning.
    while (done < frame.size()) {
        const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            qWarning() << "v4l2loopback: write failed:" << ::strerror(errno);
        ++_dropped;
        return false;
    }
    ++_written;
    return true;
}

} // namespace platform::lnx
