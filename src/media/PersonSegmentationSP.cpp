#include "media/PersonSegmentationSP.h"

#include "media/EffectContext.h"
#include "platform/PersonSegmenter.h"
#include "platform/Platform.h"

#include <QDebug>

#include <atomic>

namespace {

struct PersonSegmentationSPOpaque final : SubProcessor::OpaqueBase {
    using OpaqueBase::OpaqueBase;
    ~PersonSegmentationSPOpaque() override { qDebug() << "PersonSegmentationSP::Opaque DCTOR!"; }
    std::shared_ptr<platform::PersonSegmenter> segmenter;
    // Said once when the person leaves, not on every frame without them.
    std::atomic<bool> nobodyReported{false};
};

} // namespace

PersonSegmentationSP::PersonSegmentationSP(std::shared_ptr<EffectContext> context, QObject* parent)
    : SubProcessor(context, parent)
{
    auto opaque = std::make_shared<PersonSegmentationSPOpaque>(this, std::move(context));
    opaque->segmenter = platform::services()->personSegmenter;
    _opaque = opaque;
    _maxRunsPerSecond = 35;
}

PersonSegmentationSP::~PersonSegmentationSP()
{
    stopWorker();
}

QImage PersonSegmentationSP::processImage(const QImage& image, const float&, const float&, const CameraSetting&)
{
    if (image.isNull())
        return {};
    if (!passRateGate())
        return getOutputImage();
    auto* d = static_cast<PersonSegmentationSPOpaque*>(_opaque.get());
    // Without a usable model there is nothing to report per frame: the
    // segmenter logged the reason once. The stored mask is dropped too, or a
    // frame within the rate gate would get it back.
    if (!d->segmenter || !d->segmenter->isUsable()) {
        setOutputImage(QImage());
        return {};
    }
    // The network works at 256×144: the quarter-size level loses nothing.
    const QImage mask = d->segmenter->segment(d->_context->quarter(image));
    if (mask.isNull()) {
        if (!d->nobodyReported.exchange(true))
            qWarning() << "No person detected.";
        setOutputImage(QImage());
        return {};
    }
    d->nobodyReported = false;
    setOutputImage(mask);
    return getOutputImage();
}
