/*
 * Checks, on the simulated platform world, what a client of the virtual camera receives when
 * effects are on. Each test points QSettings at a temporary directory, installs a fresh world,
 * resets VCam's extension state and marks the simulated extension active, then starts a VCam whose
 * poll interval is an hour, so that only the test's own deliveries move frames. One test checks a
 * logo overlay in the sink frame and again through CameraGrabber reading the virtual camera back.
 * The other compares detail in sink frames against the camera's own rendering, using a
 * ModelSegmenter mask.
 */
#include "core/BaseSettings.h"
#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "platform/segmentation/ModelSegmenter.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/VirtualCameraHost.h"
#include "platform/sim/World.h"

#include "HangGuard.h"
#include "PersonPicture.h"

#include <QBuffer>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using platform::sim::CameraSystem;
using platform::sim::ExtensionManager;
using platform::sim::VirtualCameraHost;

// The effects chain inside the virtual camera: what a client of the virtual
// camera sees with background blur and a logo on.
class tst_VCamEffects : public QObject {
    Q_OBJECT
private slots:
    // Uses a scripted all-person mask and a pure green logo, so one delivered frame must show
    // green at the logo's centre both in the sink and in the preview.
    void clientsSeeTheEffects()
    {
        QTemporaryDir config;
        // The temporary directory is removed when `config` goes out of scope, so whatever settings
        // this test writes are gone with it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        auto world = platform::sim::World::install();
        VCam::resetExtensionState();
        world->extensionManager->setState(ExtensionManager::State::Active);
        QVERIFY(VCam::isExtensionInstalled());
        VirtualCameraHost* host = world->virtualCameraHost.get();
        host->setExternalClients(1);
        // 256×144 is a fifth of 1280×720 each way; filled with 255 it marks every pixel as person.
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(255);
        world->personSegmenter->setScriptedMask(mask);

        BaseSettings settings;
        QImage logo(400, 200, QImage::Format_ARGB32);
        logo.fill(Qt::green);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The logo goes into the settings as PNG bytes, with opacity 1 so its colour comes through
        // unmixed.
        logo.save(&buffer, "PNG");
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, png);
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity, 1.0);
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true);

        auto vcam = std::make_unique<VCam>(&settings);
        vcam->setPollIntervalMs(3600 * 1000);
        QVERIFY(vcam->postProcessor()->setBackgroundBlur(100, false));
        QVERIFY(vcam->start());
        // deliver returns how many frames went out; here exactly one, to the product camera.
        QCOMPARE(world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(host->sinkFramesReceived(), 1, kHangGuardMs);
        const platform::VideoFramePtr sunk = host->latestSinkFrame();
        QVERIFY(sunk);
        QCOMPARE(sunk->width, 1280);
        QCOMPARE(sunk->height, 720);
        // The first frame of the session is stamped with presentation time 0.
        QCOMPARE(sunk->timing.presentation, 0);
        // One frame, one segmentation call.
        QCOMPARE(world->personSegmenter->calls(), 1);
        // The logo at the top left: 512×256 with a 51-pixel shadow margin.
        const QImage frame(sunk->bytes.data(), sunk->width, sunk->height, sunk->bytesPerRow,
                           QImage::Format_ARGB32_Premultiplied);
        // The point checked is the logo's centre: margin 51 plus half of 512 and half of 256, that
        // is (307, 179).
        QCOMPARE(QColor(frame.pixel(51 + 256, 51 + 128)), QColor(Qt::green));

        // Captured back through the virtual camera, as the preview does.
        CameraGrabber preview;
        // indexOf gives -1 when the name is not listed, which the next check rejects.
        const int index = int(preview.getDevicesList().indexOf(VirtualCameraHost::cameraName()));
        QVERIFY(index >= 0);
        QVERIFY(preview.startCamera(640, 360, index, VirtualCameraHost::cameraName(), "Tessary Camera"));
        // The sink's frame reaches the preview only when a frame is delivered on the extension's
        // device uid.
        QCOMPARE(world->cameraSystem->deliver(1, VirtualCameraHost::extensionDeviceUid()), 1);
        auto image = std::make_shared<QImage>();
        // Stays -1 until the callback runs; atomic because the callback may run on another thread.
        std::atomic<int> ok{-1};
        preview.getFrame(image, [&](bool result) { ok = result; });
        QTRY_COMPARE_WITH_TIMEOUT(ok.load(), 1, kHangGuardMs);
        QCOMPARE(image->size(), QSize(640, 360));
        // (307, 179) halved for the 640×360 preview and truncated gives (153, 89).
        QCOMPARE(QColor(image->pixel(153, 89)), QColor(Qt::green));
        preview.stopCamera();
        // The VCam is destroyed before the extension state is reset, so the feed is stopped by
        // then.
        vcam.reset();
        VCam::resetExtensionState();
    }

    // The simulated camera shows a person, as it does for a newcomer: with
    // Background Blur on, a client of the virtual camera sees her as sharp as
    // the camera does where the segmentation finds her, and the detail gone
    // everywhere else.
    void backgroundBlurOnThePersonInView()
    {
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        auto world = platform::sim::World::install();
        const auto person = platform::sim::PersonScene::load(platform::sim::PersonScene::defaultPicturePath());
        // load gives null when the photograph file is absent.
        QVERIFY2(person, "no photograph: run scripts/setup.sh");
        world->cameraSystem->setPersonScene(person);
        VCam::resetExtensionState();
        world->extensionManager->setState(ExtensionManager::State::Active);
        QVERIFY(VCam::isExtensionInstalled());
        VirtualCameraHost* host = world->virtualCameraHost.get();
        host->setExternalClients(1);

        BaseSettings settings;
        auto vcam = std::make_unique<VCam>(&settings);
        vcam->setPollIntervalMs(3600 * 1000);
        QVERIFY(vcam->postProcessor()->setBackgroundBlur(100, false));
        QVERIFY(vcam->start());

        // What the camera gave the chain for a frame, and where the person is in it.
        platform::ModelSegmenter segmenter;
        // Renders the frame the simulated camera made for `index`, with the same picture controls;
        // copy() detaches the image from `frame`'s bytes, which are freed when the lambda returns.
        auto cameraFrame = [&](qint64 index) {
            auto frame = platform::VideoFrame::create(1280, 720);
            person->render(*frame, index, *world->pictureControls);
            return QImage(frame->bytes.data(), frame->width, frame->height, frame->bytesPerRow,
                          QImage::Format_ARGB32_Premultiplied)
                .copy();
        };
        struct Measure {
            double inside = 0, outside = 0;
            int nInside = 0, nOutside = 0;
        };
        // Detail of `image` where the mask is plainly person and plainly background
        // (cells whose neighbours two cells around agree), the soft rim left out.
        auto measure = [](const QImage& image, const QImage& mask) {
            Measure m;
            for (int y = 2; y < image.height() - 2; y += 2)
                for (int x = 2; x < image.width() - 2; x += 2) {
                    // Image coordinates scaled to the mask: x = 640 on a 1280-wide image with a
                    // 256-wide mask gives cx = 128.
                    const int cx = x * mask.width() / image.width();
                    const int cy = y * mask.height() / image.height();
                    int lo = 255, hi = 0;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const int v = mask.pixelColor(qBound(0, cx + dx, mask.width() - 1),
                                                          qBound(0, cy + dy, mask.height() - 1))
                                              .red();
                            lo = qMin(lo, v);
                            hi = qMax(hi, v);
                        }
                    const double d = person_picture::detailAt(image, x, y);
                    // lo above 242 means every cell in the 5×5 neighbourhood is near 255 (person);
                    // hi below 13 means every cell is near 0 (background); mixed neighbourhoods
                    // are skipped.
                    if (lo > 242)
                        m.inside += d, ++m.nInside;
                    else if (hi < 13)
                        m.outside += d, ++m.nOutside;
                }
            return m;
        };

        // The first mask may come late on a loaded machine: frames go on until one is blurred.
        double insideRatio = 0, outsideRatio = 1;
        QImage seen, camera;
        for (int i = 0; i < 200 && outsideRatio > 0.45; ++i) {
            const int before = host->sinkFramesReceived();
            QCOMPARE(world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
            QTRY_VERIFY_WITH_TIMEOUT(host->sinkFramesReceived() > before, kHangGuardMs);
            const platform::VideoFramePtr sunk = host->latestSinkFrame();
            QVERIFY(sunk);
            // The frame index recovered from the presentation time lets the exact camera frame
            // behind this sink frame be rendered again.
            const qint64 index = sunk->timing.presentation / platform::sim::kFrameDurationUs;
            seen = QImage(sunk->bytes.data(), sunk->width, sunk->height, sunk->bytesPerRow,
                          QImage::Format_ARGB32_Premultiplied)
                       .copy();
            camera = cameraFrame(index);
            // The mask comes from the camera frame, so the input and the output are measured over
            // the same regions.
            const QImage mask = segmenter.segment(camera);
            QVERIFY(!mask.isNull());
            const Measure original = measure(camera, mask);
            const Measure blurred = measure(seen, mask);
            // At least 1000 cells on each side, so neither ratio rests on a handful of samples.
            QVERIFY(original.nInside > 1000 && original.nOutside > 1000);
            // A ratio near 1 means detail kept, near 0 means detail smoothed away.
            insideRatio = blurred.inside / original.inside;
            outsideRatio = blurred.outside / original.outside;
            if (outsideRatio > 0.45)
                QThread::msleep(5);
        }
        qInfo().noquote() << QStringLiteral("detail kept with Background Blur 100: %1 inside the person, %2 outside")
                                 .arg(insideRatio, 0, 'f', 2)
                                 .arg(outsideRatio, 0, 'f', 2);
        QVERIFY2(outsideRatio < 0.45, qPrintable(QString::number(outsideRatio)));
        // Blur must not leak onto the person: at least 90 % of the detail there survives.
        QVERIFY2(insideRatio > 0.9, qPrintable(QString::number(insideRatio)));
#ifdef TESSARY_SCREENSHOT_DIR
        // Images are saved only in builds that define TESSARY_SCREENSHOT_DIR.
        QDir().mkpath(QStringLiteral(TESSARY_SCREENSHOT_DIR));
        QVERIFY(camera.save(QStringLiteral(TESSARY_SCREENSHOT_DIR "/sim-person-camera.png")));
        QVERIFY(seen.save(QStringLiteral(TESSARY_SCREENSHOT_DIR "/sim-person-background-blur.png")));
#endif
        vcam.reset();
        VCam::resetExtensionState();
    }
};

// Generates main(), which creates the application object and runs every private slot in order.
QTEST_MAIN(tst_VCamEffects)
#include "tst_VCamEffects.moc"
