#include "platform/segmentation/ModelSegmenter.h"

#include "platform/CpuSupport.h"
#include "platform/segmentation/SegmentationNetwork.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

constexpr float kByteScale = 1.f / 255.f;

// The network's input row: RGB floats in [0,1] from B, G, R, A bytes.
void toInputPlain(const uchar* p, float* in, int width)
{
    for (int x = 0; x < width; ++x, p += 4, in += 3) {
        in[0] = p[2] * kByteScale;
        in[1] = p[1] * kByteScale;
        in[2] = p[0] * kByteScale;
    }
}

// A mask row from the network's probabilities; true when one of them makes
// the pixel the person's (at least 0.5).
bool toMaskPlain(const float* out, uchar* m, int width)
{
    bool person = false;
    for (int x = 0; x < width; ++x) {
        const float v = std::clamp(out[x], 0.f, 1.f);
        person |= v >= 0.5f;
        m[x] = uchar(v * 255.f + 0.5f);
    }
    return person;
}

#if defined(__x86_64__)
// The same, eight pixels at a time, with the same roundings (no fused
// multiply-adds): the bytes come out as the plain loops make them.
// The low eight bytes as floats in [0,1].
__attribute__((target("avx2"))) inline void storeScaled(__m128i bytes, float* to)
{
    _mm256_storeu_ps(to, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_set1_ps(kByteScale)));
}

__attribute__((target("avx2"))) void toInputAvx2(const uchar* p, float* in, int width)
{
    // R, G, B of each pixel of a 128-bit lane, the rest zero.
    const __m128i rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= width; x += 8, p += 32, in += 24) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), rgb);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), rgb);
        storeScaled(a, in);
        storeScaled(_mm_or_si128(_mm_srli_si128(a, 8), _mm_slli_si128(b, 4)), in + 8);
        storeScaled(_mm_srli_si128(b, 4), in + 16);
    }
    toInputPlain(p, in, width - x);
}

__attribute__((target("avx2"))) bool toMaskAvx2(const float* out, uchar* m, int width)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 full = _mm256_set1_ps(255.f);
    __m256 person = zero;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(out + x), zero), one);
        person = _mm256_or_ps(person, _mm256_cmp_ps(v, half, _CMP_GE_OQ));
        const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, full), half));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m + x), _mm_packus_epi16(words, words));
    }
    const bool tail = toMaskPlain(out + x, m + x, width - x);
    return _mm256_movemask_ps(person) != 0 || tail;
}
#endif

using ToInput = void (*)(const uchar*, float*, int);
using ToMask = bool (*)(const float*, uchar*, int);

struct Kernels {
    ToInput toInput = toInputPlain;
    ToMask toMask = toMaskPlain;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        if (CpuSupport::widest() >= CpuSupport::Path::Avx2) {
            k.toInput = toInputAvx2;
            k.toMask = toMaskAvx2;
        }
#endif
        return k;
    }();
    return chosen;
}

} // namespace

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
    const Kernels& k = kernels();
    float* in = _network->input();
    for (int y = 0; y < h; ++y)
        k.toInput(_scaled.constScanLine(y), in + size_t(y) * size_t(w) * 3, w);
    if (!_network->run()) {
        qWarning() << "Error during segmentation";
        return {};
    }
    QImage mask(w, h, QImage::Format_Grayscale8);
    const float* out = _network->output();
    bool person = false;
    for (int y = 0; y < h; ++y)
        person |= k.toMask(out + size_t(y) * size_t(w), mask.scanLine(y), w);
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
