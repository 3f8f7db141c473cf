#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

// The selfie-segmentation network (a TensorFlow Lite model file) compiled into
// a single-threaded XNNPACK runtime. Input: RGB in [0,1], row 0 at the top;
// output: the person probability per pixel. Not thread-safe.
class SegmentationNetwork final {
public:
    ~SegmentationNetwork();

    // Null with a reason when the file is missing, damaged or uses an
    // operation this runtime does not know.
    static std::unique_ptr<SegmentationNetwork> load(const QString& path, QString* error);
    static std::unique_ptr<SegmentationNetwork> fromBytes(const QByteArray& bytes, QString* error);

    int width() const;
    int height() const;
    // height × width × 3 floats, filled by the caller before run().
    float* input();
    // height × width floats in [0,1], valid after run().
    const float* output() const;
    bool run();

private:
    SegmentationNetwork();
    struct Opaque;
    std::unique_ptr<Opaque> _opaque;
};

} // namespace platform
