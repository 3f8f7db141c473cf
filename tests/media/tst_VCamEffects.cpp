#include "core/BaseSettings.h"
#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/TestScene.h"
#include "platform/sim/VirtualCameraHost.h"
#include "platform/sim/World.h"

#include "HangGuard.h"

#include <QBuffer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using platform::sim::CameraSystem;
using platform::sim::ExtensionManager;
using platform::sim::VirtualCameraHost;

// The effects chain inside the virtual camera: what a client of the virtual
// camera sees with background blur and a logo on.
class tst_VCamEffects : public QObject {
    Q_OBJECT
private slots:
    void clientsSeeTheEffects()
    {
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        auto world = platform::sim::World::install();
        VCam::resetExtensionState();
        world->extensionManager->setState(ExtensionManager::State::Active);
        QVERIFY(VCam::isExtensionInstalled());
        VirtualCameraHost* host = world->virtualCameraHost.get();
        host->setExternalClients(1);
        QImage mask(256, 144, QImage::Format_Grayscale8);
        mask.fill(255);
        world->personSegmenter->setScriptedMask(mask);

        BaseSettings settings;
        QImage logo(400, 200, QImage::Format_ARGB32);
        logo.fill(Qt::green);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, png);
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity, 1.0);
        settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true);

        auto vcam = std::make_unique<VCam>(&settings);
        vcam->setPollIntervalMs(3600 * 1000);
        QVERIFY(vcam->postProcessor()->setBackgroundBlur(100, false));
        QVERIFY(vcam->start());
        QCOMPARE(world->cameraSystem->deliver(1, CameraSystem::productCameraId()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(host->sinkFramesReceived(), 1, kHangGuardMs);
        const platform::VideoFramePtr sunk = host->latestSinkFrame();
        QVERIFY(sunk);
        QCOMPARE(sunk->width, 1280);
        QCOMPARE(sunk->height, 720);
        QCOMPARE(sunk->timing.presentation, 0);
        QCOMPARE(world->personSegmenter->calls(), 1);
        // The logo at the top left: 512×256 with a 51-pixel shadow margin.
        const QImage frame(sunk->bytes.data(), sunk->width, sunk->height, sunk->bytesPerRow,
                           QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(QColor(frame.pixel(51 + 256, 51 + 128)), QColor(Qt::green));

        // Captured back through the virtual camera, as the preview does.
        CameraGrabber preview;
        const int index = int(preview.getDevicesList().indexOf(VirtualCameraHost::cameraName()));
        QVERIFY(index >= 0);
        QVERIFY(preview.startCamera(640, 360, index, VirtualCameraHost::cameraName(), "Tessary Camera"));
        QCOMPARE(world->cameraSystem->deliver(1, VirtualCameraHost::extensionDeviceUid()), 1);
        auto image = std::make_shared<QImage>();
        std::atomic<int> ok{-1};
        preview.getFrame(image, [&](bool result) { ok = result; });
        QTRY_COMPARE_WITH_TIMEOUT(ok.load(), 1, kHangGuardMs);
        QCOMPARE(image->size(), QSize(640, 360));
        QCOMPARE(QColor(image->pixel(153, 89)), QColor(Qt::green));
        preview.stopCamera();
        vcam.reset();
        VCam::resetExtensionState();
    }
};

QTEST_MAIN(tst_VCamEffects)
#include "tst_VCamEffects.moc"
