// Per-frame work of the capture and virtual camera paths, in ms per frame.
#include "media/AVFCameraGrabber.h"
#include "platform/linux/CameraSystem.h"
#include "platform/linux/VirtualCameraHost.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/TestScene.h"

#include <QElapsedTimer>
#include <QImage>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs one untimed call first, then times rounds calls and prints the mean wall-clock milliseconds
// per call.
void measure(const char* name, int rounds, const std::function<void()>& work)
{
    work(); // warm-up: first-use allocations
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work();
    std::printf("%-44s %8.3f ms/frame\n", name, double(timer.nsecsElapsed()) / 1e6 / rounds);
}

} // namespace

int main()
{
    using namespace platform;
    const int rounds = 200;

    sim::PictureControls controls;
    auto scene = VideoFrame::create(1280, 720);
    // index rises with every render, so each call draws a new frame number.
    qint64 index = 0;
    measure("sim test scene 1280x720", rounds, [&] { sim::renderTestScene(*scene, index++, controls); });
    // The person-scene cases run only when the picture loads; otherwise they are skipped without a
    // message.
    if (const auto person = sim::PersonScene::load(sim::PersonScene::defaultPicturePath())) {
        measure("sim person scene 1280x720", rounds, [&] { person->render(*scene, index++, controls); });
        // A separate set of controls with saturation and zoom changed, timed on the same scene
        // frame.
        sim::PictureControls changed;
        changed.saturation = 30;
        changed.zoom = 20;
        measure("sim person scene 1280x720, zoom and saturation", rounds,
                [&] { person->render(*scene, index++, changed); });
    }

    auto preview = VideoFrame::create(640, 360);
    QImage image;
    measure("frame to preview image 640x360 (reused)", rounds,
            [&] { AVFCameraGrabber::convertSampleBufferToQImage(*preview, &image); });

    // A packed BGR24 source of 1920 × 1080 × 3 bytes with a row stride of 5760 bytes and no
    // padding.
    std::vector<std::uint8_t> bgr(1920 * 1080 * 3, 90);
    auto scaled = VideoFrame::create(1280, 720);
    measure("linux: BGR24 1920x1080 to BGRA 1280x720", rounds,
            [&] { lnx::scaleBgr24ToBgra(bgr.data(), 1920, 1080, 1920 * 3, *scaled); });

    // YUYV uses 2 bytes per pixel, so 1280 × 720 × 2 = 1843200 bytes. The source is scene, which
    // holds whatever the sim cases above last drew.
    std::vector<std::uint8_t> yuyv(1280 * 720 * 2);
    measure("linux: BGRA 1280x720 to loopback YUYV", rounds, [&] { lnx::bgraToYuyv(*scene, yuyv.data(), 1280, 720); });
    return 0;
}
