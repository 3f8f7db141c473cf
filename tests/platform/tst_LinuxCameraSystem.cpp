/*
 * Tests the Linux camera backend's helpers on hand-built input, then a real capture where a camera
 * exists. A fake sysfs tree in a temporary directory checks how a video node's name, USB device
 * and unique id are read. Capability bits decide which nodes count as capture nodes.
 * Frame-geometry checks accept or reject buffers by their size and stride, and a BGR24-to-BGRA
 * scaler is checked pixel by pixel. Camera access is judged from the permissions of files named
 * like video nodes. The last test opens the first attached camera and waits for frames.
 */
#include "platform/UsbLocation.h"
#include "platform/linux/CameraSystem.h"

#include "HangGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/videodev2.h>
#include <unistd.h>

using namespace platform;
using namespace platform::lnx;

class tst_LinuxCameraSystem : public QObject {
    Q_OBJECT
private slots:
    void sysfsNode_data();
    void sysfsNode();
    void captureCapabilities_data();
    void captureCapabilities();
    void frameGeometry_data();
    void frameGeometry();
    void scaleToRequestedSize();
    void accessFollowsTheNodes();
    void attachedCameraCaptures();

private:
    // Creates the parent directories first, so any path in the fake tree takes one call. A failing
    // QVERIFY here returns from this helper only; the test is marked failed but the caller goes
    // on.
    static void write(const QString& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

void tst_LinuxCameraSystem::sysfsNode_data()
{
    QTest::addColumn<QString>("interfacePath"); // relative to the sysfs root; empty: no device link
    QTest::addColumn<QString>("usbDevice");
    QTest::addColumn<QString>("uniqueId");

    // The id is the location text of the USB device name followed by idVendor and idProduct as
    // lowercase hex, so "1D6B" and "0c45" give "1d6b0c45".
    QTest::newRow("camera behind a hub")
        << "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0" << "1-2.3"
        << usbLocationText(usbLocationIdFromSysfsName("1-2.3")) + "1d6b0c45";
    QTest::newRow("camera on a root port")
        << "devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0" << "3-1"
        << usbLocationText(usbLocationIdFromSysfsName("3-1")) + "1d6b0c45";
    // Without a USB device the id falls back to "v4l2:" plus the bus info passed to
    // cameraUniqueId.
    QTest::newRow("not USB") << "devices/platform/v4l2loopback-000" << "" << "v4l2:platform:v4l2loopback-000";
    QTest::newRow("no device link") << "" << "" << "v4l2:platform:v4l2loopback-000";
}

void tst_LinuxCameraSystem::sysfsNode()
{
    QFETCH(QString, interfacePath);
    QFETCH(QString, usbDevice);
    QFETCH(QString, uniqueId);

    QTemporaryDir root;
    const QString node = root.path() + "/class/video4linux/video2";
    write(node + "/name", "Tessary Camera Pro: Tessary Cam\n");
    if (!interfacePath.isEmpty()) {
        const QString iface = root.path() + "/" + interfacePath;
        QDir().mkpath(iface);
        // The interface's parent, for example 1-2.3 above 1-2.3:1.0, holds idVendor and idProduct,
        // and its name is the expected usbDevice.
        const QString deviceDir = QFileInfo(iface).path();
        write(deviceDir + "/idVendor", "1D6B\n");
        write(deviceDir + "/idProduct", "0c45\n");
        // The node's device link points at the interface, so the reader has to follow it and go
        // one level up to find the USB device.
        QVERIFY(QFile::link(iface, node + "/device"));
    }
    const SysfsVideoNode info = readSysfsVideoNode(root.path(), "video2");
    QCOMPARE(info.name, QString("Tessary Camera Pro: Tessary Cam"));
    QCOMPARE(info.usbDevice, usbDevice);
    if (!usbDevice.isEmpty()) {
        QCOMPARE(info.locationId, usbLocationIdFromSysfsName(usbDevice));
        QVERIFY(uniqueId.startsWith(usbLocationText(info.locationId)));
    }
    // The bus info argument shows in the id only in the rows without a USB device.
    QCOMPARE(cameraUniqueId(info, "platform:v4l2loopback-000"), uniqueId);
}

void tst_LinuxCameraSystem::captureCapabilities_data()
{
    QTest::addColumn<quint32>("caps");
    QTest::addColumn<bool>("capture");
    // Only video capture together with streaming counts. Metadata, output-only and read()-only
    // nodes are refused.
    QTest::newRow("uvc capture node") << quint32(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT) << true;
    QTest::newRow("uvc metadata node") << quint32(V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING) << false;
    QTest::newRow("output only") << quint32(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING) << false;
    QTest::newRow("read() only") << quint32(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE) << false;
}

void tst_LinuxCameraSystem::captureCapabilities()
{
    QFETCH(quint32, caps);
    QFETCH(bool, capture);
    QCOMPARE(isVideoCaptureNode(caps), capture);
}

void tst_LinuxCameraSystem::frameGeometry_data()
{
    QTest::addColumn<quint32>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<quint32>("bytesUsed");
    QTest::addColumn<bool>("ok");

    QTest::newRow("YUYV whole") << quint32(V4L2_PIX_FMT_YUYV) << 640 << 480 << 1280 << quint32(1280 * 480) << true;
    QTest::newRow("YUYV short") << quint32(V4L2_PIX_FMT_YUYV) << 640 << 480 << 1280 << quint32(1280 * 479) << false;
    QTest::newRow("YUYV stride below row") << quint32(V4L2_PIX_FMT_YUYV) << 640 << 480 << 1000 << quint32(1280 * 480) << false;
    // Rows are 32 bytes, but 10 BGR24 pixels need only 30, so the last row may stop there: 32 + 30
    // = 62 bytes is enough for two rows.
    QTest::newRow("padded last row trimmed") << quint32(V4L2_PIX_FMT_BGR24) << 10 << 2 << 32 << quint32(32 + 30) << true;
    // YUV420 is a full Y plane plus two quarter-size chroma planes: 640 × 480 × 3/2 = 460800
    // bytes.
    QTest::newRow("YU12 whole") << quint32(V4L2_PIX_FMT_YUV420) << 640 << 480 << 640 << quint32(640 * 480 * 3 / 2) << true;
    QTest::newRow("YU12 short") << quint32(V4L2_PIX_FMT_YUV420) << 640 << 480 << 640 << quint32(640 * 480) << false;
    // A compressed payload has no stride. Only a nonzero byte count is required.
    QTest::newRow("MJPEG payload") << quint32(V4L2_PIX_FMT_MJPEG) << 1280 << 720 << 0 << quint32(51234) << true;
    QTest::newRow("MJPEG empty") << quint32(V4L2_PIX_FMT_MJPEG) << 1280 << 720 << 0 << quint32(0) << false;
    QTest::newRow("zero size") << quint32(V4L2_PIX_FMT_YUYV) << 0 << 480 << 0 << quint32(0) << false;
}

void tst_LinuxCameraSystem::frameGeometry()
{
    QFETCH(quint32, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerLine);
    QFETCH(quint32, bytesUsed);
    QFETCH(bool, ok);
    QString why;
    QCOMPARE(checkFrameGeometry(format, width, height, bytesPerLine, bytesUsed, &why), ok);
    // A rejection must come with a reason, and an acceptance with none.
    QCOMPARE(why.isEmpty(), ok);
}

void tst_LinuxCameraSystem::scaleToRequestedSize()
{
    // 4x2 BGR source, padded rows, each pixel's blue = its x, green = its y.
    const int stride = 16;
    // The 4 bytes past the 12 used in each row are 0xEE, so reading with the wrong stride would
    // show in the checked pixels.
    std::vector<std::uint8_t> src(stride * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            src[size_t(y * stride + x * 3)] = std::uint8_t(x);
            src[size_t(y * stride + x * 3 + 1)] = std::uint8_t(y);
            src[size_t(y * stride + x * 3 + 2)] = 7;
        }
    // A 2-wide, 4-tall target halves the width and doubles the height. Each output index times the
    // source size over the target size, truncated, picks the source pixel.
    auto dst = VideoFrame::create(2, 4);
    scaleBgr24ToBgra(src.data(), 4, 2, stride, *dst);
    QCOMPARE(int(dst->row(0)[0]), 0);
    QCOMPARE(int(dst->row(0)[4]), 2);  // x 1 of 2 -> source x 2
    QCOMPARE(int(dst->row(3)[1]), 1);  // y 3 of 4 -> source y 1
    // Byte 2 of a BGRA pixel is red, copied from the source. Byte 3 is alpha, set to 255.
    QCOMPARE(int(dst->row(3)[2]), 7);
    QCOMPARE(int(dst->row(3)[3]), 255);
}

void tst_LinuxCameraSystem::accessFollowsTheNodes()
{
    QTemporaryDir dev;
    QCOMPARE(cameraAccess(dev.path()), platform::CameraSystem::Authorization::Authorized); // nothing to deny
    write(dev.path() + "/video0", "");
    write(dev.path() + "/videoX", ""); // not a video node name
    QFile::setPermissions(dev.path() + "/video0", QFile::Permissions());
    // Root is not held back by file permissions, so the denial is checked only for other users.
    if (::geteuid() != 0)
        QCOMPARE(cameraAccess(dev.path()), platform::CameraSystem::Authorization::Denied);
    // Owner read and write are enough to grant access again.
    QFile::setPermissions(dev.path() + "/video0", QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(cameraAccess(dev.path()), platform::CameraSystem::Authorization::Authorized);
}

// Only where a camera is attached: capture a few frames through the real device.
void tst_LinuxCameraSystem::attachedCameraCaptures()
{
    lnx::CameraSystem cameras_;
    const auto cameras = cameras_.devices();
    if (cameras.isEmpty())
        QSKIP("no V4L2 camera attached");

    // The counters are atomic because didOutput may run on a thread other than the test's.
    struct Sink : CaptureDelegate {
        std::atomic<int> frames{0};
        std::atomic<int> width{0};
        void didOutput(const VideoFramePtr& f) override { width = f->width; ++frames; }
        void didDrop() override {}
    } sink;
    auto session = cameras_.createSession(cameras.first());
    QString error;
    if (!session->openInput(&error))
        QSKIP(qPrintable("camera does not open: " + error));
    QVERIFY(session->canAddInput());
    session->addInput();
    // Asks for 320x240 BGRA whatever the camera's own mode is. The width check after the frames
    // arrive confirms the output has that size.
    session->setOutput({320, 240, PixelFormat::BGRA}, &sink);
    session->addOutput();
    session->startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames >= 3, kHangGuardMs);
    QCOMPARE(sink.width.load(), 320);
    session->stopRunning();
    session.reset();
}

QTEST_GUILESS_MAIN(tst_LinuxCameraSystem)
#include "tst_LinuxCameraSystem.moc"
