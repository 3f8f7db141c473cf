#include "media/ImageBlurSP.h"

#include "media/EffectContext.h"
#include "media/ImageMat.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

struct ImageBlurSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~ImageBlurSPOpaque() override { qDebug() << "ImageBlurSP::Opaque DCTOR!"; }
    QImage smallBlur;
};

// From here on the blur runs on the quarter-size pyramid level.
constexpr double kPyramidSigma = 3.0;

} // namespace

ImageBlurSP::ImageBlurSP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    _opaque = std::make_shared<ImageBlurSPOpaque>(this, std::move(context));
    _maxRunsPerSecond = 35;
}

ImageBlurSP::~ImageBlurSP() = default;

double ImageBlurSP::radius(const float& w, const float& h, const CameraSetting& s)
{
    if (s.max == s.min)
        return 0.0;
    return double(std::max(w, h)) * (double(s.value - s.min) / double(s.max - s.min)) * 0.0125;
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
        cv::GaussianBlur(constMatOf(image), outMat, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
    } else {
        // Two 2×2 averaging steps already blur by a variance of 1.25 px² at
        // full size; blur the rest at a quarter of the size and scale back up.
        const QImage quarter = d->_context->quarter(image);
        if (d->smallBlur.size() != quarter.size())
            d->smallBlur = QImage(quarter.size(), QImage::Format_ARGB32_Premultiplied);
        cv::Mat small = matOf(d->smallBlur);
        const double rest = std::sqrt(sigma * sigma - 1.25) / 4.0;
        cv::GaussianBlur(constMatOf(quarter), small, cv::Size(), rest, rest, cv::BORDER_REFLECT_101);
        cv::resize(small, outMat, outMat.size(), 0, 0, cv::INTER_LINEAR);
    }
    setOutputImage(out);
    return getOutputImage();
}
