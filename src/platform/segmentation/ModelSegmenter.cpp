#include "platform/segmentation/ModelSegmenter.h"

#include "platform/segmentation/SegmentationNetwork.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

namespace platform {

ModelSegmenter::ModelSegmenter(QString modelPath)
    : _modelPath(std::move(modelPath))
{
}

ModelSegmenter::~ModelSegmenter() = default;

QString ModelSegmenter::defaultModelPath()
{
    // An installed bundle carries the model beside its executable; a build run
    // in place uses the one fetched into the build's source tree.
    return modelPathFor(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

QString ModelSegmenter::modelPathFor(const QString& executableDir)
{
    const QString built = QStringLiteral(TESSARY_SEGMENTATION_MODEL);
    if (!executableDir.isEmpty()) {
        const QString bundled = executableDir + QStringLiteral("/models/") + QFileInfo(built).fileName();
        if (QFileInfo(bundled).isFile())
            return bundled;
    }
    return built;
}

bool ModelSegmenter::ensureLoaded()
{
    if (_loadTried)
        return _network != nullptr;
    _loadTried = true;
    QString error;
    _network = SegmentationNetwork::load(_modelPath, &error);
    if (!_network)
        qWarning().noquote() << "Person segmentation unavailable:" << error;
    return _network != nullptr;
}

bool ModelSegmenter::isUsable()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return ensureLoaded();
}

QImage ModelSegmenter::segment(const QImage& frame)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (frame.isNull() || frame.depth() != 32 || !ensureLoaded())
        return {};
    const int w = _network->width();
    const int h = _network->height();
    if (_scaled.width() != w || _scaled.height() != h)
        _scaled = QImage(w, h, QImage::Format_ARGB32);
    const cv::Mat src(frame.height(), frame.width(), CV_8UC4, const_cast<uchar*>(frame.constBits()),
                      size_t(frame.bytesPerLine()));
    cv::Mat dst(h, w, CV_8UC4, _scaled.bits(), size_t(_scaled.bytesPerLine()));
    cv::resize(src, dst, dst.size(), 0, 0, src.cols >= 2 * w ? cv::INTER_AREA : cv::INTER_LINEAR);

    // The network wants RGB in [0,1]; the bytes are B, G, R, A.
    float* in = _network->input();
    constexpr float scale = 1.f / 255.f;
    for (int y = 0; y < h; ++y) {
        const uchar* p = _scaled.constScanLine(y);
        for (int x = 0; x < w; ++x, p += 4, in += 3) {
            in[0] = p[2] * scale;
            in[1] = p[1] * scale;
            in[2] = p[0] * scale;
        }
    }
    if (!_network->run()) {
        qWarning() << "Error during segmentation";
        return {};
    }
    QImage mask(w, h, QImage::Format_Grayscale8);
    const float* out = _network->output();
    bool person = false;
    for (int y = 0; y < h; ++y) {
        uchar* m = mask.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const float v = std::clamp(*out++, 0.f, 1.f);
            person |= v >= 0.5f;
            m[x] = uchar(v * 255.f + 0.5f);
        }
    }
    // The network answers even for an empty room; without a confident pixel
    // there is nobody to keep sharp.
    if (!person)
        return {};
    return mask;
}

std::vector<float> ModelSegmenter::lastProbabilities() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_network)
        return {};
    const float* out = _network->output();
    return std::vector<float>(out, out + _network->width() * _network->height());
}

} // namespace platform
