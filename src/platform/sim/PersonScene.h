#pragma once

#include "platform/VideoFrame.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::sim {

struct PictureControls;

// The simulated camera's picture of a person: a photograph filling the frame
// (cropped to its shape), tilting slowly up and down so the picture is never
// still, seen through the picture controls as the test scene is. Pixel (0,0)
// carries the frame number as in the test scene. Thread-safe.
class PersonScene {
public:
    explicit PersonScene(const QImage& picture);

    // The photograph at path; null when it cannot be read.
    static std::shared_ptr<const PersonScene> load(const QString& path);
    // Where the set-up script puts the photograph.
    static QString defaultPicturePath();

    void render(VideoFrame& frame, qint64 index, const PictureControls& controls) const;

    // The tilt: the first picture row the frame shows, as a share of the
    // photograph's height scaled to cover the frame.
    static double tiltAt(qint64 index);
    static constexpr qint64 kTiltPeriodFrames = 240; // 8 s at 30 fps

private:
    // The photograph scaled (smoothly, once per frame size) to cover the frame.
    std::shared_ptr<const QImage> coverFor(int width, int height) const;

    QImage _picture;
    mutable std::mutex _mutex;
    mutable std::map<std::pair<int, int>, std::shared_ptr<const QImage>> _covers;
};

} // namespace platform::sim
