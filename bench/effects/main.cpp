// Times the effects chain on a 1280×720 frame, as the virtual camera runs it:
// frames 33 ms apart on the rate gates' clock. Prints the median time per frame
// and its share of the 33.3 ms frame period at 30 fps.
//
// With --case NAME (scripts/bench.sh runs it so) it times one thing on a frame
// of --size WxH instead, as the median of the process's CPU time per frame,
// and prints one line, "case NAME WxH MS": memcpy (a
// copy of the frame, the floor), chain (every effect on; the CPU time of the
// chain's thread, segmentation runs beside it), blur:VALUE, tone,
// rotate-fine, rotate-quarter, rotate-upright-fine (as the chain turns), logo, text; quarter-exact (a quarter turn
// without scaling, the frame turned into an upright one of the swapped size)
// and, as its peers, cv-rotate and cv-transpose. --dump-frame FILE writes the input
// frame as raw BGRA first, for other tools to work on the same picture.
#include "core/BaseSettings.h"
#include "media/EffectContext.h"
#include "media/ImageBlurSP.h"
#include "media/ImageOverlaySP.h"
#include "media/ImageRotateSP.h"
#include "media/ImageMat.h"
#include "media/ImageToneSP.h"
#include "media/ImageWarp.h"
#include "media/PersonSegmentationSP.h"
#include "media/PostProcessor.h"
#include "media/TextOverlaySP.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/World.h"

#include "SyntheticPerson.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <QFile>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr double kFramePeriodMs = 1000.0 / 30.0;

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double cpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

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

// The same over the process's CPU time: on a loaded machine the wall clock
// counts other programs' turns too. Work on other threads counts as well.
double medianCpuMs(int frames, const std::function<void()>& step)
{
    for (int i = 0; i < 10; ++i)
        step();
    std::vector<double> times;
    times.reserve(size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const double start = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        step();
        times.push_back(cpuMs(CLOCK_PROCESS_CPUTIME_ID) - start);
    }
    return median(times);
}

// Per frame: the process's CPU time over all its threads, the calling
// thread's own and the difference, the other threads' (the chain's
// segmentation runs on its own thread, and the chain waits for its mask).
struct CpuSplit {
    double all = 0;
    double caller = 0;
    double others = 0;
};

CpuSplit medianCpuSplitMs(int frames, const std::function<void()>& step)
{
    for (int i = 0; i < 10; ++i)
        step();
    std::vector<double> all;
    std::vector<double> caller;
    std::vector<double> others;
    for (int i = 0; i < frames; ++i) {
        const double processStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        step();
        const double thread = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        const double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        all.push_back(process);
        caller.push_back(thread);
        others.push_back(process - thread);
    }
    return {median(all), median(caller), median(others)};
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

CameraSetting control(long value, long min, long max)
{
    CameraSetting s;
    s.value = qint32(value);
    s.min = qint32(min);
    s.max = qint32(max);
    s.step = 1;
    return s;
}

void enableOverlays(BaseSettings& settings, bool logo, bool text)
{
    settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, logoPng());
    settings.setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, logo);
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("Tessary"));
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine2, QStringLiteral("Meeting room 3"));
    settings.setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, text);
}

// One case on a frame of any size; 0 on success.
int runCase(const QString& name, int width, int height, int frames, int rounds, const QString& dumpFile)
{
    auto input = platform::VideoFrame::create(width, height);
    const QImage scene = syntheticPerson(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(input->row(y), scene.constScanLine(y), size_t(width) * 4);
    if (!dumpFile.isEmpty()) {
        QFile file(dumpFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int y = 0; y < height; ++y)
            file.write(reinterpret_cast<const char*>(input->row(y)), qint64(width) * 4);
    }
    qint64 now = 0;
    // A new view each frame, as the chain makes: the shared pyramid is rebuilt.
    auto view = [&] {
        return QImage(input->bytes.data(), width, height, input->bytesPerRow, QImage::Format_ARGB32_Premultiplied);
    };
    const float w = float(width);
    const float h = float(height);
    auto context = std::make_shared<EffectContext>();
    BaseSettings settings;
    double ms = -1.0;

    if (name == QLatin1String("memcpy")) {
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        ms = medianCpuMs(frames, [&] {
            for (int y = 0; y < height; ++y)
                std::memcpy(out.scanLine(y), input->row(y), size_t(width) * 4);
        });
    } else if (name == QLatin1String("chain")) {
        auto world = platform::sim::World::install();
        if (!world->personSegmenter->isUsable()) {
            std::fprintf(stderr, "segmentation model missing: run scripts/setup.sh\n");
            return 1;
        }
        PostProcessor chain(&settings);
        chain.setClock([&now] { return now; });
        chain.setSkinTone(20, false);
        chain.setBackgroundBlur(100, false);
        chain.setCameraRotation(1, false);
        chain.setFineCameraRotation(7, false);
        enableOverlays(settings, true, true);
        // All threads: the chain's and the segmentation's, which it waits for.
        const CpuSplit split = medianCpuSplitMs(frames, [&] {
            now += 33;
            input->timing.presentation += 33333;
            chain.processBuffer(input);
        });
        std::printf("case chain %dx%d %.4f chain-thread %.4f other-threads %.4f\n", width, height, split.all,
                    split.caller, split.others);
        return 0;
    } else if (name.startsWith(QLatin1String("blur:"))) {
        ImageBlurSP blur(context);
        blur.setClock([&now] { return now; });
        const CameraSetting value = control(name.mid(5).toLong(), 0, 100);
        ms = medianCpuMs(frames, [&] {
            now += 33;
            blur.processImage(view(), w, h, value);
        });
    } else if (name == QLatin1String("blur-sweep")) {
        // Every value of the control, each a few frames in turn, round after
        // round: a slow spell of the machine falls on all values alike.
        ImageBlurSP blur(context);
        blur.setClock([&now] { return now; });
        constexpr int kFirst = 2;
        constexpr int kLast = 100;
        std::vector<std::vector<double>> times(kLast + 1);
        for (int round = 0; round < rounds; ++round) {
            for (int v = kFirst; v <= kLast; ++v) {
                const CameraSetting value = control(v, 0, 100);
                for (int i = 0; i < frames + 2; ++i) {
                    now += 33;
                    const double start = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
                    blur.processImage(view(), w, h, value);
                    // The first frames after a change of value set up the new kernel.
                    if (i >= 2)
                        times[size_t(v)].push_back(cpuMs(CLOCK_PROCESS_CPUTIME_ID) - start);
                }
            }
        }
        std::vector<double> cost(kLast + 1);
        for (int v = kFirst; v <= kLast; ++v) {
            cost[size_t(v)] = median(times[size_t(v)]);
            std::printf("case blur:%d %dx%d %.4f\n", v, width, height, cost[size_t(v)]);
        }
        // The most any value costs over a higher one: 1 or less where the
        // cost never falls as the blur grows.
        double worst = 0;
        int at = kLast;
        int over = kLast;
        int cheapest = kLast;
        for (int v = kLast - 1; v >= kFirst; --v) {
            if (cost[size_t(v + 1)] < cost[size_t(cheapest)])
                cheapest = v + 1;
            const double ratio = cost[size_t(v)] / cost[size_t(cheapest)];
            if (ratio > worst) {
                worst = ratio;
                at = v;
                over = cheapest;
            }
        }
        std::printf("case blur-sweep %dx%d %.3f value %d over value %d\n", width, height, worst, at, over);
        return 0;
    } else if (name == QLatin1String("tone")) {
        ImageToneSP tone(context);
        tone.setClock([&now] { return now; });
        const CameraSetting value = control(20, 0, 100);
        ms = medianCpuMs(frames, [&] {
            now += 33;
            tone.processImage(view(), w, h, value);
        });
    } else if (name == QLatin1String("rotate-fine") || name == QLatin1String("rotate-quarter")
               || name == QLatin1String("rotate-upright-fine")) {
        ImageRotateSP rotate(context);
        rotate.setClock([&now] { return now; });
        const bool fine = name != QLatin1String("rotate-quarter");
        const bool upright = name != QLatin1String("rotate-fine");
        const CameraSetting mode = control(upright ? 1 : 0, 0, 2);
        const CameraSetting angle = control(fine ? 7 : 0, -20, 20);
        ms = medianCpuMs(frames, [&] {
            now += 33;
            rotate.processImage(view(), w, h, mode, angle);
        });
    } else if (name == QLatin1String("quarter-exact")) {
        // Clockwise: target pixel (x, y) shows source pixel (y, height − 1 − x).
        QImage out(height, width, QImage::Format_ARGB32_Premultiplied);
        ImageWarp::Inverse turn;
        turn.xx = 0;
        turn.xy = 1;
        turn.x0 = 0;
        turn.yx = -1;
        turn.yy = 0;
        turn.y0 = height - 1;
        ms = medianCpuMs(frames, [&] { ImageWarp::warp(view(), out, 0, out.width(), turn, false); });
    } else if (name == QLatin1String("cv-rotate") || name == QLatin1String("cv-transpose")) {
        QImage out(height, width, QImage::Format_ARGB32_Premultiplied);
        cv::Mat outMat = matOf(out);
        const bool rotate = name == QLatin1String("cv-rotate");
        ms = medianCpuMs(frames, [&] {
            if (rotate)
                cv::rotate(constMatOf(view()), outMat, cv::ROTATE_90_CLOCKWISE);
            else
                cv::transpose(constMatOf(view()), outMat);
        });
    } else if (name == QLatin1String("logo") || name == QLatin1String("text")) {
        const bool logo = name == QLatin1String("logo");
        std::unique_ptr<ImageOverlaySP> overlay(logo ? new ImageOverlaySP(context) : new TextOverlaySP(context));
        overlay->setClock([&now] { return now; });
        enableOverlays(settings, logo, !logo);
        BaseSettings::SettingsMap map;
        settings.getSubSettings(logo ? BaseSettings::LogoOverlay : BaseSettings::TextOverlay, map);
        ms = medianCpuMs(frames, [&] {
            now += 33;
            overlay->processImage(view(), w, h, map);
        });
    } else {
        std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
        return 2;
    }
    std::printf("case %s %dx%d %.4f\n", qPrintable(name), width, height, ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    if (argc > 1 && std::strcmp(argv[1], "--case") == 0) {
        QString name;
        QString dump;
        int width = 1280;
        int height = 720;
        int frames = 100;
        int rounds = 5;
        for (int i = 1; i + 1 < argc; i += 2) {
            const QString key = QString::fromLocal8Bit(argv[i]);
            const QString value = QString::fromLocal8Bit(argv[i + 1]);
            if (key == QLatin1String("--case")) {
                name = value;
            } else if (key == QLatin1String("--size")) {
                const QStringList parts = value.split(QLatin1Char('x'));
                width = parts.value(0).toInt();
                height = parts.value(1).toInt();
            } else if (key == QLatin1String("--frames")) {
                frames = std::max(1, value.toInt());
            } else if (key == QLatin1String("--rounds")) {
                rounds = std::max(1, value.toInt());
            } else if (key == QLatin1String("--dump-frame")) {
                dump = value;
            }
        }
        if (width < 16 || height < 16 || width > 7680 || height > 4320) {
            std::fprintf(stderr, "bad --size\n");
            return 2;
        }
        return runCase(name, width, height, frames, rounds, dump);
    }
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
    {
        // The same over all the process's threads' CPU: the segmentation's
        // thread works for the chain too.
        const CpuSplit split = medianCpuSplitMs(frames, frame);
        std::printf("    CPU over all threads %.2f ms (the chain's thread %.2f ms, the others %.2f ms)\n", split.all,
                    split.caller, split.others);
    }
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
