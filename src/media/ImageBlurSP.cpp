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

// The widest variance (in the level's px²) left to the upscale's own
// smoothing: at the quarter all the smoothing gives, at the eighth up to the
// binomial, beyond which the eighth is blurred whole (it is small enough for
// a Gaussian of its own to cost little).
constexpr double kQuarterSmoothingVariance = double(ImageGaussian::kMaxSmoothing) / 64.0;
constexpr double kEighthSmoothingVariance = 1.0;
// What the half-size level's upscale smooths by itself: three taps (a
// variance of half a pixel²). Five would cost a quarter of the whole blur
// at this size; the widest blurs here come out a little narrower instead.
constexpr double kHalfSmoothingVariance = 0.5;
// Below this the blur runs on the half-size level, from here on on the quarter-size one.
constexpr double kPyramidSigma = 2.0;
// The blur of a level's own steps, in full-size px²: the 2×2 averages
// (0.25, then 1.25 after two, 5.25 after three) and half the bilinear
// upscale's mean (which ranges from none to the whole with the target
// pixel's place between two source pixels): counting it all leaves the first
// values of a level too little smoothing of its own, none of it the widest
// ones too much.
constexpr double kHalfBlur = 0.25 + 0.75 / 2;
constexpr double kQuarterBlur = 1.25 + 2.75 / 2;
constexpr double kEighthBlur = 5.25 + 10.75 / 2;
// The quarter takes the blurs its upscale's smoothing finishes, up to a
// sigma of about 4.9, and the eighth the wider ones: a quarter blurred whole
// and read again costs more than the whole eighth path, so past that point a
// lower value would cost more than a higher one. The eighth's error against
// the Gaussian there stays within that of the quarter's first values; much
// earlier its own smoothing would be too little to spread an edge that falls
// on the border of its pixels, which the 2×2 averages leave sharp.
constexpr double kEighthVariance = kQuarterBlur + 16.0 * kQuarterSmoothingVariance;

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

void ImageBlurSP::blurRest(const QImage& level, double rest, double smoothable)
{
    auto* d = static_cast<ImageBlurSPOpaque*>(_opaque.get());
    d->level.image = level;
    if (rest < 0.2)
        return;
    if (rest * rest <= smoothable) {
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
        // blurs. All of the rest is left to the upscale, which halves the
        // frame's rows as it reads them: no half-size picture is written and
        // read back. The smallest blurs come out a little wider than asked,
        // at most about 0.8 px.
        const double variance = std::clamp((sigma * sigma - kHalfBlur) / 4.0, 0.0, kHalfSmoothingVariance);
        d->level = {QImage(), variance < 0.04 ? 0 : ImageGaussian::smoothing(variance), true};
        return {image, d->level.smooth, true};
    } else {
        // Blur what the pyramid's steps and the upscale leave at the
        // quarter or the eighth size and scale back up.
        const QImage quarter = d->_context->quarter(image);
        if (sigma * sigma > kEighthVariance) {
            ImageScale::halve(quarter, d->eighth);
            blurRest(d->eighth, std::sqrt(std::max(sigma * sigma - kEighthBlur, 0.0)) / 8.0,
                     kEighthSmoothingVariance);
        } else {
            blurRest(quarter, std::sqrt(std::max(sigma * sigma - kQuarterBlur, 0.0)) / 4.0,
                     kQuarterSmoothingVariance);
        }
    }
    return d->level;
}
