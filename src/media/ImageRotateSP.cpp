#include "media/ImageRotateSP.h"

#include "media/ImageMat.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

struct ImageRotateSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageRotateSPOpaque() override { qDebug() << "ImageRotateSPOpaque::Opaque DCTOR!"; }
    // The pillars' geometry and what it was computed for.
    bool hasPillars = false;
    QSize pillarsSize;
    float pillarsAngle = 0.f;
    int leftEnd = 0;    // columns [0, leftEnd) are black
    int rightStart = 0; // columns [rightStart, width) are black
};

} // namespace

ImageRotateSP::ImageRotateSP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    _opaque = std::make_shared<ImageRotateSPOpaque>(this, std::move(context));
    _maxRunsPerSecond = 1000;
}

ImageRotateSP::~ImageRotateSP()
{
    stopWorker();
}

ImageRotateSP::Transform ImageRotateSP::transformFor(long mode, long fine, const float& w, const float& h)
{
    const float d = float(fine) * 0.5f;
    const float a = std::fabs(d) * kDegree;
    Transform t;
    if (mode == 1)
        t.scale = double(h) / double(w) * 1.75;
    else if (mode == 2)
        t.scale = (double(a) * 0.4 + 1.0) * (double(w) / double(h));
    else
        t.scale = double(a) * 1.35 + 1.0;
    t.angle = double(kDegree * d);
    if (mode != 0)
        t.angle -= 1.5707963267948966;
    return t;
}

float ImageRotateSP::pillarWidth(long fine, const float& w, const float& h)
{
    const float d = float(fine) * 0.5f;
    const float c = float(transformFor(1, fine, w, h).scale * double(h));
    const float p0 = std::max((w - c) * 0.5f, 0.f);
    const float k = std::fabs(d) * kDegree + 1.0f;
    return p0 * k;
}

QImage ImageRotateSP::processImage(const QImage& image, const float& w, const float& h,
                                   const CameraSetting& rotation, const CameraSetting& fineRotation)
{
    if (image.isNull())
        return {};
    if (!passRateGate())
        return getOutputImage();
    auto* d = static_cast<ImageRotateSPOpaque*>(_opaque.get());
    const long mode = rotation.value;
    const long fine = fineRotation.value;
    if (mode == 0 && fine == 0) {
        // A copy: the caller's image may be a camera buffer that goes back to its pool.
        setOutputImage(image.copy());
        return getOutputImage();
    }
    const Transform t = transformFor(mode, fine, w, h);
    // Positive angles turn counter-clockwise on screen, as OpenCV does for positive degrees.
    const cv::Point2f centre(w * 0.5f, h * 0.5f);
    QImage out = takeOutputBuffer(image.size());
    cv::Mat outMat = matOf(out);
    int left = 0;
    int right = out.width();
    if (mode == 1) {
        const float angle = float(fine) * 0.5f;
        if (!d->hasPillars || d->pillarsSize != image.size() || d->pillarsAngle != angle) {
            qDebug() << "recreating black pillar background image";
            d->hasPillars = true;
            d->pillarsSize = image.size();
            d->pillarsAngle = angle;
            const float pillar = pillarWidth(fine, w, h);
            // The pixels whose centres the rectangles cover.
            d->leftEnd = std::clamp(int(std::floor(pillar + 0.5f)), 0, image.width());
            d->rightStart = std::clamp(int(std::ceil(w - pillar - 0.5f)), d->leftEnd, image.width());
        }
        left = d->leftEnd;
        right = d->rightStart;
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
            std::fill(row, row + left, 0xff000000u);
            std::fill(row + right, row + out.width(), 0xff000000u);
        }
    }
    // Only the columns between the pillars are worth turning.
    if (right > left) {
        cv::Mat m = cv::getRotationMatrix2D(centre, t.angle * 180.0 / M_PI, t.scale);
        m.at<double>(0, 2) -= left;
        cv::Mat strip = outMat.colRange(left, right);
        cv::warpAffine(constMatOf(image), strip, m, strip.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0, 0));
    }
    setOutputImage(out);
    return getOutputImage();
}
