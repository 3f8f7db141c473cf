#include "media/ImageBlurSP.h"

#include "media/AlignedImage.h"
#include "media/EffectContext.h"
#include "media/ImageGaussian.h"
#include "media/ImageMat.h"
#include "media/ImageScale.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

struct ImageBlurSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageBlurSPOpaque() override { qDebug() << "ImageBlurSP::Opaque DCTOR!"; }
    QImage eighth;
    QImage smallBlur;
    // The last run's result at its working size. A halved one keeps no
    // picture: its frame may be gone by the next call.
    ImageBlurSP::Level level;
};

// Below this the blur runs on the half-size level, from here on on the quarter-size one.
constexpr double kPyramidSigma = 2.0;
// ... and from here on at an eighth: its error against the Gaussian stays
// within that of the quarter's first values, and the quarter's widest
// kernels would cost more than the whole eighth path.
constexpr double kEighthSigma = 6.0;
// The widest variance (in the level's px²) the upscale's own smoothing gives.
constexpr double kSmoothingVariance = double(ImageGaussian::kMaxSmoothing) / 64.0;

} // namespace

ImageBlurSP::ImageBlurSP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    _opaque = std::make_shared<ImageBlurSPOpaque>(this, std::move(context));
    _maxRunsPerSecond = 35;
}

ImageBlurSP::~ImageBlurSP()
{
    stopWorker();
}

double ImageBlurSP::radius(const float& w, const float& h, const CameraSetting& s)
{
    if (s.max <= s.min)
        return 0.0;
    // A settings file's value beyond the range would ask OpenCV for a kernel
    // it cannot make.
    const long value = std::clamp(s.value, s.min, s.max);
    return double(std::max(w, h)) * ((double(value) - double(s.min)) / (double(s.max) - double(s.min))) * 0.0125;
}

QImage ImageBlurSP::processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting)
{
    if (image.isNull())
        return {};
    if (!passRateGate())
        return getOutputImage();
    const Level level = blurLevel(image, radius(w, h, setting));
    QImage out = takeOutputBuffer(image.size());
    ImageScale::upscale(level.image, out, out.rect(), level.smooth, level.halved);
    setOutputImage(out);
    return getOutputImage();
}

ImageBlurSP::Level ImageBlurSP::processLevel(const QImage& image, const float& w, const float& h,
                                             const CameraSetting& setting)
{
    if (image.isNull())
        return {};
    auto* d = static_cast<ImageBlurSPOpaque*>(_opaque.get());
    if (!passRateGate()) {
        // A level made from the frame as it is read costs nothing to make
        // again, and the last frame's may be gone.
        if (d->level.halved)
            return {image, d->level.smooth, true};
        return d->level;
    }
    return blurLevel(image, radius(w, h, setting));
}

void ImageBlurSP::blurRest(const QImage& level, double rest)
{
    auto* d = static_cast<ImageBlurSPOpaque*>(_opaque.get());
    d->level.image = level;
    if (rest < 0.2)
        return;
    if (rest * rest <= kSmoothingVariance) {
        // Small enough for the upscale's smoothing: after the pyramid's
        // steps and the upscale the shape is the Gaussian's, and the level
        // is read once, as the upscale needs its rows, instead of blurred
        // whole first.
        d->level.smooth = ImageGaussian::smoothing(rest * rest);
        return;
    }
    ImageGaussian::blur(level, d->smallBlur, rest);
    d->level.image = d->smallBlur;
}

ImageBlurSP::Level ImageBlurSP::blurLevel(const QImage& image, double sigma)
{
    auto* d = static_cast<ImageBlurSPOpaque*>(_opaque.get());
    // Last run's level may be the context's: let the context reuse it.
    d->level = Level();
    if (sigma < 0.1) {
        // A copy: the frame's pixels may be gone by the next call.
        if (d->smallBlur.size() != image.size())
            d->smallBlur = alignedImage(image.size());
        cv::Mat small = matOf(d->smallBlur);
        constMatOf(image).copyTo(small);
        d->level.image = d->smallBlur;
    } else if (sigma < kPyramidSigma) {
        // At half size: a full-size kernel would cost several times the wide
        // blurs. The 2×2 average blurs by a variance of 0.25 px² and scaling
        // back up by about 0.5 px²; the smallest blurs come out a little
        // wider than asked, at most about 0.9 px.
        const double rest = std::sqrt(std::max(sigma * sigma - 0.75, 0.0)) / 2.0;
        if (rest * rest <= kSmoothingVariance) {
            // All of it left to the upscale, which halves the frame's rows
            // as it reads them: no half-size picture is written and read back.
            d->level = {QImage(), rest < 0.2 ? 0 : ImageGaussian::smoothing(rest * rest), true};
            return {image, d->level.smooth, true};
        }
        blurRest(d->_context->half(image), rest);
    } else {
        // Two 2×2 averaging steps already blur by a variance of 1.25 px² at
        // full size; a third (for wide blurs) by 5.25 px². Blur the rest at
        // that size and scale back up.
        const QImage quarter = d->_context->quarter(image);
        if (sigma >= kEighthSigma) {
            ImageScale::halve(quarter, d->eighth);
            blurRest(d->eighth, std::sqrt(sigma * sigma - 5.25) / 8.0);
        } else {
            blurRest(quarter, std::sqrt(sigma * sigma - 1.25) / 4.0);
        }
    }
    return d->level;
}
