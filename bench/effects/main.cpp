// Times the effects chain on a 1280×720 frame, as the virtual camera runs it:
// frames 33 ms apart on the rate gates' clock. Prints the median time per frame
// and its share of the 33.3 ms frame period at 30 fps.
#include "core/BaseSettings.h"
#include "media/EffectContext.h"
#include "media/PersonSegmentationSP.h"
#include "media/PostProcessor.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/World.h"

#include "SyntheticPerson.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kFramePeriodMs = 1000.0 / 30.0;

double medianMs(int frames, const std::function<void()>& step)
{
    for (int i = 0; i < 10; ++i)
        step();
    std::vector<double> times;
    times.reserve(size_t(frames));
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        timer.start();
        step();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + frames / 2, times.end());
    return times[size_t(frames / 2)];
}

void report(const char* name, double ms, double target)
{
    std::printf("%-44s %7.2f ms  ratio %.3f  target <= %.1f ms  %s\n", name, ms, ms / kFramePeriodMs, target,
                ms <= target ? "ok" : "MISSED");
}

QByteArray logoPng()
{
    QImage logo(400, 200, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 120, 220));
    p.drawRoundedRect(QRectF(10, 10, 380, 180), 40, 40);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    // Arguments: [frames] [a folder to save the last frame of (b) in, as effects.png].
    const int frames = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    const QString saveDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    auto world = platform::sim::World::install();
    if (!world->personSegmenter->isUsable()) {
        std::fprintf(stderr, "segmentation model missing: run scripts/setup.sh\n");
        return 1;
    }
    BaseSettings settings;
    PostProcessor chain(&settings);
    qint64 now = 0;
    chain.setClock([&now] { return now; });

    auto input = platform::VideoFrame::create(1280, 720);
    const QImage scene = syntheticPerson(1280, 720);
    for (int y = 0; y < 720; ++y)
        std::memcpy(input->row(y), scene.constScanLine(y), 1280 * 4);
    auto frame = [&] {
        now += 33;
        input->timing.presentation += 33333;
        const platform::VideoFramePtr out = chain.processBuffer(input);
        if (!out || out == input)
            std::fprintf(stderr, "frame passed through\n");
    };

    std::printf("effects chain, 1280x720, %d frames, median per frame (frame period %.1f ms)\n", frames,
                kFramePeriodMs);
    report("(a) nothing on", medianMs(frames, frame), 0.5);

    chain.setSkinTone(20, false);
    chain.setBackgroundBlur(100, false);
    chain.setCameraRotation(1, false);
    chain.setFineCameraRotation(7, false);
    settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, logoPng());
    settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true);
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("Tessary"));
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine2, QStringLiteral("Meeting room 3"));
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true);
    report("(b) every effect on", medianMs(frames, frame), 12.0);
    if (!saveDir.isEmpty()) {
        now += 33;
        const platform::VideoFramePtr out = chain.processBuffer(input);
        QImage(out->bytes.data(), out->width, out->height, out->bytesPerRow, QImage::Format_ARGB32_Premultiplied)
            .save(saveDir + QStringLiteral("/effects.png"));
    }

    {
        PersonSegmentationSP segmentation(std::make_shared<EffectContext>());
        segmentation.setClock([&now] { return now; });
        const QImage image(input->bytes.data(), 1280, 720, input->bytesPerRow, QImage::Format_ARGB32_Premultiplied);
        report("(c) segmentation alone", medianMs(frames, [&] {
                   now += 33;
                   // A new view each frame, as the chain makes: the pyramid is rebuilt.
                   const QImage view(input->bytes.data(), 1280, 720, input->bytesPerRow,
                                     QImage::Format_ARGB32_Premultiplied);
                   segmentation.processImage(view, 1280, 720, CameraSetting());
               }),
               3.0);
    }

    chain.setSkinTone(50, false);
    chain.setCameraRotation(0, false);
    chain.setFineCameraRotation(0, false);
    settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, false);
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, false);
    report("    blur 100 with segmentation only", medianMs(frames, frame), 12.0);
    chain.setBackgroundBlur(0, false);
    chain.setSkinTone(20, false);
    report("    skin tone only", medianMs(frames, frame), 12.0);
    chain.setSkinTone(50, false);
    chain.setCameraRotation(1, false);
    chain.setFineCameraRotation(7, false);
    report("    rotation only", medianMs(frames, frame), 12.0);
    return 0;
}
