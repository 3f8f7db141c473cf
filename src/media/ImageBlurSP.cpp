#include "media/ImageBlurSP.h"

#include "media/EffectContext.h"
#include "media/ImageMat.h"
#include "media/ImageWarp.h"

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
    QImage wide; // the small result scaled across, on its way up
};

// Below this the blur runs on the half-size level, from here on on the quarter-size one.
constexpr double kPyramidSigma = 2.0;
// ... and from here on at an eighth.
constexpr double kEighthSigma = 8.0;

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
    auto* d = static_cast<ImageBlurSPOpaque*>(_opaque.get());
    const double sigma = radius(w, h, setting);
    QImage out = takeOutputBuffer(image.size());
    cv::Mat outMat = matOf(out);
    if (sigma < 0.1) {
        constMatOf(image).copyTo(outMat);
    } else if (sigma < kPyramidSigma) {
        // At half size: a full-size kernel would cost several times the wide
        // blurs. The 2×2 average blurs by a variance of 0.25 px² and scaling
        // back up by about 0.5 px²; the smallest blurs come out a little
        // wider than asked, at most about 0.9 px.
        const QImage half = d->_context->half(image);
        const double rest = std::sqrt(std::max(sigma * sigma - 0.75, 0.0)) / 2.0;
        if (rest >= 0.2) {
            if (d->smallBlur.size() != half.size())
                d->smallBlur = QImage(half.size(), QImage::Format_ARGB32_Premultiplied);
            cv::Mat small = matOf(d->smallBlur);
            cv::GaussianBlur(constMatOf(half), small, cv::Size(), rest, rest, cv::BORDER_REFLECT_101);
            ImageWarp::upscale(d->smallBlur, out, d->wide);
        } else {
            ImageWarp::upscale(half, out, d->wide);
        }
    } else {
        // Two 2×2 averaging steps already blur by a variance of 1.25 px² at
        // full size; a third (for wide blurs) by 5.25 px². Blur the rest at
        // that size and scale back up.
        const QImage quarter = d->_context->quarter(image);
        const bool eighth = sigma >= kEighthSigma;
        QImage source = quarter;
        if (eighth) {
            const QSize size((quarter.width() + 1) / 2, (quarter.height() + 1) / 2);
            if (d->eighth.size() != size)
                d->eighth = QImage(size, QImage::Format_ARGB32_Premultiplied);
            cv::Mat eighthMat = matOf(d->eighth);
            cv::resize(constMatOf(quarter), eighthMat, eighthMat.size(), 0, 0, cv::INTER_AREA);
            source = d->eighth;
        }
        if (d->smallBlur.size() != source.size())
            d->smallBlur = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        cv::Mat small = matOf(d->smallBlur);
        const double rest = eighth ? std::sqrt(sigma * sigma - 5.25) / 8.0 : std::sqrt(sigma * sigma - 1.25) / 4.0;
        cv::GaussianBlur(constMatOf(source), small, cv::Size(), rest, rest, cv::BORDER_REFLECT_101);
        ImageWarp::upscale(d->smallBlur, out, d->wide);
    }
    setOutputImage(out);
    return getOutputImage();
}
