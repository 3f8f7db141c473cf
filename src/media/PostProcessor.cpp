#include "media/PostProcessor.h"

#include "core/BaseSettings.h"
#include "media/AlignedImage.h"
#include "platform/CpuSupport.h"
#include "media/EffectContext.h"
#include "media/ImageBlurSP.h"
#include "media/ImageMat.h"
#include "media/ImageScale.h"
#include "media/ImageOverlaySP.h"
#include "media/ImageRotateSP.h"
#include "media/ImageToneSP.h"
#include "media/PersonSegmentationSP.h"
#include "media/TextOverlaySP.h"
#include "platform/FramePool.h"

#include <QDebug>
#include <QMap>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct ControlSpec {
    BaseSettings::Settings group;
    long unset; // value when nothing is stored
    long min;
    long max;
    long defaultValue;
};

// About two frame periods: a stuck segmentation must not stall every frame
// for long.
constexpr std::chrono::milliseconds kMaskWait{66};

// A mask computed on the segmentation effect's thread. std::mutex rather than
// Qt's locks so that ThreadSanitizer sees the hand-over.
struct PendingMask {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    QImage mask;

    void finish(QImage result)
    {
        {
            std::lock_guard lock(mutex);
            mask = std::move(result);
            done = true;
        }
        doneChanged.notify_all();
    }
    // The mask once done, or nothing after `ms`.
    std::optional<QImage> waitFor(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(mutex);
        if (!doneChanged.wait_for(lock, ms, [this] { return done; }))
            return std::nullopt;
        return mask;
    }
};

constexpr ControlSpec kControls[] = {
    {BaseSettings::SkinTone, 50, 0, 100, 50},
    {BaseSettings::BackgroundBlur, 0, 0, 100, 0},
    {BaseSettings::CameraRotation, 0, 0, 2, 0},
    {BaseSettings::FineCameraRotation, 0, -20, 20, 0},
};

// out = foreground + (background − foreground) · (1 − mask) per pixel, the
// background being rows a and b mixed with b's weight w in 1/256 as the
// upscale mixes them, so that neither the background row nor the blend is
// ever stored on its own. Whole pixels as 32-bit words, channel pairs in
// 16-bit halves; mask weights 0..255 read as 0..256. `fg` may be `out`.
void blendRowPlain(const quint32* fg, const quint32* a, const quint32* b, int w, const uchar* mask, quint32* out,
                   int width)
{
    constexpr quint32 pairs = 0x00ff00ffu;
    const quint32 v = quint32(256 - w);
    for (int x = 0; x < width; ++x) {
        const quint32 m = mask[x] + (mask[x] >> 7);
        if (m == 256) {
            out[x] = fg[x];
            continue;
        }
        const quint32 p = a[x], q = b[x];
        const quint32 g = (((p & pairs) * v + (q & pairs) * quint32(w) + 0x00800080u) >> 8 & pairs)
                          | ((((p >> 8) & pairs) * v + ((q >> 8) & pairs) * quint32(w) + 0x00800080u) & ~pairs);
        const quint32 n = 256 - m;
        const quint32 f = fg[x];
        const quint32 even = ((f & pairs) * m + (g & pairs) * n + 0x00800080u) >> 8 & pairs;
        const quint32 odd = (((f >> 8) & pairs) * m + ((g >> 8) & pairs) * n + 0x00800080u) & ~pairs;
        out[x] = even | odd;
    }
}

#if defined(__x86_64__)
// (p · wp + q · wq + 128) / 256 on 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i weighted(__m256i p, __m256i wp, __m256i q, __m256i wq)
{
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p, wp), _mm256_mullo_epi16(q, wq)),
                         _mm256_set1_epi16(128)),
        8);
}

// The same, eight pixels at a time. Blocks all person are left alone (or
// copied when `out` is not `fg`), blocks all background take the background
// row alone.
__attribute__((target("avx2"))) void blendRowAvx2(const quint32* fg, const quint32* a, const quint32* b, int w,
                                                  const uchar* mask, quint32* out, int width)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i vw = _mm256_set1_epi16(short(w));
    const __m256i vv = _mm256_set1_epi16(short(256 - w));
    const __m256i full = _mm256_set1_epi16(256);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        quint64 block;
        std::memcpy(&block, mask + x, sizeof block);
        if (block == ~quint64(0)) {
            if (fg != out)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + x)));
            continue;
        }
        // Unpacking keeps pixels 0, 1 | 4, 5 in the low halves, 2, 3 | 6, 7 in the high ones.
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i gLo = weighted(_mm256_unpacklo_epi8(p, zero), vv, _mm256_unpacklo_epi8(q, zero), vw);
        const __m256i gHi = weighted(_mm256_unpackhi_epi8(p, zero), vv, _mm256_unpackhi_epi8(q, zero), vw);
        if (block == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(gLo, gHi));
            continue;
        }
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + x));
        __m256i m = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(qint64(block)));
        m = _mm256_add_epi32(m, _mm256_srli_epi32(m, 7));
        m = _mm256_or_si256(m, _mm256_slli_epi32(m, 16));
        const __m256i mLo = _mm256_unpacklo_epi32(m, m);
        const __m256i mHi = _mm256_unpackhi_epi32(m, m);
        const __m256i lo = weighted(_mm256_unpacklo_epi8(f, zero), mLo, gLo, _mm256_sub_epi16(full, mLo));
        const __m256i hi = weighted(_mm256_unpackhi_epi8(f, zero), mHi, gHi, _mm256_sub_epi16(full, mHi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    }
    blendRowPlain(fg + x, a + x, b + x, w, mask + x, out + x, width - x);
}
#endif

using BlendRow = void (*)(const quint32*, const quint32*, const quint32*, int, const uchar*, quint32*, int);

// The loops this processor takes, picked once.
struct Kernels {
    BlendRow blend = blendRowPlain;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        Kernels k;
#if defined(__x86_64__)
        const CpuSupport::Path path = CpuSupport::widest();
        if (path >= CpuSupport::Path::Avx2)
            k.blend = blendRowAvx2;
#endif
        return k;
    }();
    return chosen;
}

// out = background + (foreground − background) · mask / 255 within `region`,
// the rest of `out` left alone; `foreground` may be `out` itself. With
// `skin` (the skin tone's mask, see ImageToneSP::processInto) the blocks the
// tone left out of the foreground are read from `picture` instead. The
// background and the mask come at any size and are scaled bilinearly to the
// frame row by row as the blend reaches them (the background's three taps,
// if it has them, on the way): neither is ever made whole at the frame's size.
void blendWithMask(const QImage& foreground, const QImage& picture, const QImage* skin,
                   const ImageBlurSP::Level& background, const QImage& mask, const QRect& region, QImage& out)
{
    const QRect part = region.intersected(foreground.rect());
    if (part.isEmpty())
        return;
    const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask
                                                                  : mask.convertToFormat(QImage::Format_Grayscale8);
    const int left = part.left();
    const int width = part.width();
    ImageScale::Rows backgroundRows(background.image, foreground.size(), left, part.right() + 1, background.smooth,
                                    background.halved);
    ImageScale::Rows maskRows(grey, foreground.size(), left, part.right() + 1);
    const BlendRow blend = kernels().blend;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        if (y < part.bottom()) {
            // A row's last pixels, past the runs the hardware fetches ahead,
            // stalled every row: the next row's are asked for now.
            const int last = (left + width - 1) * 4;
            __builtin_prefetch(foreground.constScanLine(y + 1) + last);
            __builtin_prefetch(picture.constScanLine(y + 1) + last);
        }
        // The written row first: `out` is detached, so this never copies it.
        auto* target = reinterpret_cast<quint32*>(out.scanLine(y)) + left;
        const uchar* first = nullptr;
        const uchar* second = nullptr;
        const int w = backgroundRows.rowPair(y, first, second);
        const auto* a = reinterpret_cast<const quint32*>(first);
        const auto* b = reinterpret_cast<const quint32*>(second);
        const uchar* m = maskRows.row(y);
        const auto* fg = reinterpret_cast<const quint32*>(foreground.constScanLine(y)) + left;
        if (!skin) {
            blend(fg, a, b, w, m, target, width);
            continue;
        }
        // Runs of whole blocks, as the tone made them.
        const auto* own = reinterpret_cast<const quint32*>(picture.constScanLine(y)) + left;
        const uchar* s = skin->constScanLine(y) + left;
        for (int x = 0; x < width;) {
            bool leftOut = false;
            const int end = ImageToneSP::blockRun(s, x, width, leftOut);
            blend((leftOut ? own : fg) + x, a + x, b + x, w, m + x, target + x, end - x);
            x = end;
        }
    }
}

// Copies the blocks of `region` the skin tone left out (see
// ImageToneSP::processInto) from `picture` into `out`.
void fillLeftOut(const QImage& picture, const QImage& skin, const QRect& region, QImage& out)
{
    const QRect part = region.intersected(picture.rect());
    const int width = part.width();
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const auto* from = reinterpret_cast<const quint32*>(picture.constScanLine(y)) + part.left();
        auto* to = reinterpret_cast<quint32*>(out.scanLine(y)) + part.left();
        const uchar* s = skin.constScanLine(y) + part.left();
        for (int x = 0; x < width;) {
            bool leftOut = false;
            const int end = ImageToneSP::blockRun(s, x, width, leftOut);
            if (leftOut)
                std::memcpy(to + x, from + x, size_t(end - x) * 4);
            x = end;
        }
    }
}

// Copies or stretches an image into a frame buffer of the output size.
void renderInto(const QImage& image, platform::VideoFrame& out)
{
    if (image.width() == out.width && image.height() == out.height) {
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.row(y), image.constScanLine(y), size_t(out.width) * 4);
        return;
    }
    qDebug() << "input image dimensions have changed: " << image.width() << image.height() << "scaling....";
    cv::Mat dst(out.height, out.width, CV_8UC4, out.bytes.data(), size_t(out.bytesPerRow));
    cv::resize(constMatOf(image), dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}

// What the controls ask of one frame.
struct Effects {
    CameraSetting tone;
    CameraSetting blur;
    CameraSetting rotation;
    CameraSetting fine;
    bool toneActive = false;
    bool blurActive = false;
    bool rotationActive = false;
    bool logoEnabled = false;
    bool textEnabled = false;

    bool any() const { return toneActive || blurActive || rotationActive || logoEnabled || textEnabled; }
};

// Whether `frame` holds the BGRA picture its sizes promise.
bool usable(const platform::VideoFrame& frame)
{
    return frame.hasImage() && frame.format == platform::PixelFormat::BGRA && frame.width >= 1 && frame.height >= 1
           && frame.bytesPerRow >= frame.width * 4
           && frame.bytes.size() >= size_t(frame.bytesPerRow) * size_t(frame.height);
}

} // namespace

struct PostProcessor::Opaque {
    ~Opaque() { qDebug() << "PostProcessor::Opaque DCTOR!"; }

    PostProcessor* _owner = nullptr;
    BaseSettings* _settings = nullptr;
    QMap<int, CameraSetting> _effectSettings;
    // Standard mutexes so ThreadSanitizer sees them.
    std::mutex _effectSettingsMutex;
    std::mutex _storeOrderMutex;
    std::shared_ptr<EffectContext> _context = std::make_shared<EffectContext>();
    std::shared_ptr<PersonSegmentationSP> _segmentation;
    std::shared_ptr<ImageBlurSP> _blur;
    std::shared_ptr<ImageToneSP> _tone;
    std::shared_ptr<ImageRotateSP> _rotate;
    std::shared_ptr<ImageOverlaySP> _logoOverlay;
    std::shared_ptr<TextOverlaySP> _textOverlay;
    platform::FramePool _pool{kOutputWidth, kOutputHeight, kPoolSize};
    // The picture the steps before the turn make, toned and blended in
    // place. Reused between frames unless someone still holds last frame's.
    QImage _work;
    // The segmentation that missed its frame and may still be running: no
    // frame waits for (or queues) another one until it is done. Meanwhile
    // frames use the last mask that came in time. Chain thread only.
    std::shared_ptr<PendingMask> _late;
    QImage _lastMask;
    std::atomic<qint64> _maskWaitMs{kMaskWait.count()};

    CameraSetting control(int number)
    {
        {
            std::lock_guard lock(_effectSettingsMutex);
            const auto it = _effectSettings.constFind(number);
            if (it != _effectSettings.constEnd())
                return it.value();
        }
        // Read from the store without the lock that frames take.
        const ControlSpec& spec = kControls[number];
        CameraSetting s;
        // A hand-edited file may hold anything: keep what the effects see in range.
        const qlonglong stored =
            _settings ? _settings->getSetting(spec.group, qlonglong(spec.unset)).toLongLong() : spec.unset;
        s.value = qint32(std::clamp<qlonglong>(stored, spec.min, spec.max));
        s.step = 1;
        s.min = spec.min;
        s.max = spec.max;
        s.defaultValue = spec.defaultValue;
        std::lock_guard lock(_effectSettingsMutex);
        // A setter or another reader may have been first.
        auto it = _effectSettings.find(number);
        if (it == _effectSettings.end())
            it = _effectSettings.insert(number, s);
        return it.value();
    }

    // The control as the effects use it: a setter may have stored any value.
    CameraSetting effectiveControl(int number)
    {
        CameraSetting s = control(number);
        s.value = std::clamp(s.value, s.min, s.max);
        return s;
    }

    bool setControl(int number, long value, bool autoMode)
    {
        // Setters write the store one at a time, in the order they changed
        // the cache; frames take only the cache's lock, never this one, so a
        // slow disk write never holds up a frame.
        std::lock_guard order(_storeOrderMutex);
        control(number);
        {
            std::lock_guard lock(_effectSettingsMutex);
            CameraSetting& s = _effectSettings[number];
            s.value = qint32(value);
            s.isAuto = autoMode;
        }
        if (_settings)
            _settings->setSetting(kControls[number].group, qint32(value));
        return true;
    }

    // The work picture at `size`, writable without a copy; when made anew,
    // `part` widens to all of it, or the rest would hold whatever the
    // allocator left there.
    QImage& work(QSize size, QRect& part)
    {
        if (_work.size() != size || !_work.isDetached()) {
            _work = alignedImage(size);
            part = _work.rect();
        }
        return _work;
    }

    bool readSubSetting(BaseSettings::Settings group, BaseSettings::SubSettings key)
    {
        return _settings && _settings->getSubSetting(group, key).toBool();
    }

    Effects effects()
    {
        Effects e;
        e.tone = effectiveControl(BaseSettings::SkinTone);
        e.blur = effectiveControl(BaseSettings::BackgroundBlur);
        e.rotation = effectiveControl(BaseSettings::CameraRotation);
        e.fine = effectiveControl(BaseSettings::FineCameraRotation);
        e.toneActive = e.tone.value != 50;
        const bool lowPower = readSubSetting(BaseSettings::General, BaseSettings::LowPowerMode);
        e.blurActive = !lowPower && e.blur.value != 0;
        e.rotationActive = e.rotation.value != 0 || e.fine.value != 0;
        e.logoEnabled = readSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled);
        e.textEnabled = readSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled);
        return e;
    }

    // The mask comes from the segmentation effect's own thread while this one
    // tones and blurs. The task holds the input frame, so its pixels stay valid
    // even if the wait for it gives up; the effect outlives the task because its
    // destructor finishes the running one and drops the queued ones. Returns
    // this frame's mask to wait for, if one was started.
    std::shared_ptr<PendingMask> startMask(const platform::VideoFramePtr& input, const QImage& image,
                                           bool blurActive)
    {
        const float w = float(image.width());
        const float h = float(image.height());
        if (_late) {
            if (std::optional<QImage> lateMask = _late->waitFor(std::chrono::milliseconds::zero())) {
                _lastMask = *lateMask;
                _late.reset();
            }
        }
        if (!blurActive)
            _lastMask = QImage();
        std::shared_ptr<PendingMask> pending;
        if (blurActive && !_late) {
            pending = std::make_shared<PendingMask>();
            const bool queued = _segmentation->runOnOwnThread(
                [pending, input, image, w, h, segmentation = _segmentation.get()] {
                    pending->finish(segmentation->processImage(image, w, h, CameraSetting()));
                });
            if (!queued)
                pending->finish(_segmentation->processImage(image, w, h, CameraSetting()));
        }
        return pending;
    }

    // When the turn draws the output frame, the steps before it make only
    // the part of the picture it reads.
    static QRect regionRead(const QImage& image, const Effects& e, const platform::VideoFrame& output)
    {
        if (e.rotationActive && image.width() == output.width && image.height() == output.height)
            return ImageRotateSP::sourceRect(image.size(), float(image.width()), float(image.height()),
                                             e.rotation.value, e.fine.value);
        return image.rect();
    }

    // The tone and the blend write into the chain's own picture, the blend
    // in place over the toned one: no copy of the frame between the steps.
    // Returns the picture the later steps start from.
    QImage toneAndBlend(const QImage& image, const Effects& e, const QRect& region,
                        const std::shared_ptr<PendingMask>& pending)
    {
        const float w = float(image.width());
        const float h = float(image.height());
        QRect part = region;
        bool inWork = false;
        // When a blend may follow, the tone leaves the pixels it keeps as they
        // are out of the work picture: the blend reads them from the camera's.
        QImage skin;
        if (e.toneActive) {
            QImage& out = work(image.size(), part);
            inWork = _tone->processInto(image, e.tone, part, out, e.blurActive ? &skin : nullptr);
        }
        bool blended = false;
        if (e.blurActive) {
            // Both work on the untouched camera picture: the background keeps its
            // own colours, the person keeps the skin tone through the work picture.
            // At the size it was blurred at: the blend scales it up where it reads.
            ImageBlurSP::Level background = _blur->processLevel(image, w, h, e.blur);
            QImage mask = _lastMask;
            if (pending) {
                if (std::optional<QImage> fresh = pending->waitFor(std::chrono::milliseconds(_maskWaitMs.load()))) {
                    mask = *fresh;
                    _lastMask = mask;
                } else {
                    qWarning() << "Error during segmentation: no mask in time";
                    _late = pending;
                }
            }
            if (!mask.isNull()) {
                if (background.image.isNull())
                    background = {image, 0};
                QImage& out = work(image.size(), part);
                blendWithMask(inWork ? static_cast<const QImage&>(out) : image, image,
                              inWork && !skin.isNull() ? &skin : nullptr, background, mask, part, out);
                inWork = blended = true;
            }
        }
        // No blend after all: the tone's left-out blocks come from the camera's picture.
        if (inWork && !blended && !skin.isNull())
            fillLeftOut(image, skin, part, _work);
        skin = QImage();
        // Only now shared, after the last write.
        return inWork ? _work : image;
    }

    // At the output's size the last steps draw straight into the output
    // frame: the rotation samples into it and the overlays are laid onto it
    // in place, so the picture is copied once at most. `w` and `h` are the
    // camera picture's size.
    void turnAndOverlay(QImage current, float w, float h, const Effects& e, platform::VideoFrame& output)
    {
        QImage frame(output.bytes.data(), output.width, output.height, output.bytesPerRow,
                     QImage::Format_ARGB32_Premultiplied);
        const bool inPlace = current.size() == frame.size();
        bool rendered = false;
        if (e.rotationActive) {
            if (inPlace) {
                rendered = _rotate->processInto(current, w, h, e.rotation, e.fine, frame);
            } else {
                const QImage rotated = _rotate->processImage(current, w, h, e.rotation, e.fine);
                if (!rotated.isNull())
                    current = rotated;
            }
        }
        BaseSettings::SettingsMap map;
        if (inPlace) {
            if (!rendered)
                renderInto(current, output);
            // The settings maps are read (under the store's own lock) before
            // blending; none is held while it runs.
            if (e.logoEnabled && _settings->getSubSettings(BaseSettings::LogoOverlay, map))
                _logoOverlay->blendInto(frame, w, h, map);
            if (e.textEnabled && _settings->getSubSettings(BaseSettings::TextOverlay, map))
                _textOverlay->blendInto(frame, w, h, map);
            return;
        }
        if (e.logoEnabled && _settings->getSubSettings(BaseSettings::LogoOverlay, map)) {
            const QImage withLogo = _logoOverlay->processImage(current, w, h, map);
            if (!withLogo.isNull())
                current = withLogo;
        }
        if (e.textEnabled && _settings->getSubSettings(BaseSettings::TextOverlay, map)) {
            const QImage withText = _textOverlay->processImage(current, w, h, map);
            if (!withText.isNull())
                current = withText;
        }
        renderInto(current, output);
    }
};

PostProcessor::PostProcessor(BaseSettings* settings, QObject* parent)
    : QObject(parent)
    , _opaque(std::make_shared<Opaque>())
{
    _opaque->_owner = this;
    _opaque->_settings = settings;
    const auto& context = _opaque->_context;
    _opaque->_segmentation = std::make_shared<PersonSegmentationSP>(context);
    _opaque->_blur = std::make_shared<ImageBlurSP>(context);
    _opaque->_tone = std::make_shared<ImageToneSP>(context);
    _opaque->_rotate = std::make_shared<ImageRotateSP>(context);
    _opaque->_logoOverlay = std::make_shared<ImageOverlaySP>(context);
    _opaque->_textOverlay = std::make_shared<TextOverlaySP>(context);
    // Everything frames read from the store is read now: from then on a frame
    // reads cached values only and never waits for the store's disk writes.
    for (int control = BaseSettings::SkinTone; control <= BaseSettings::FineCameraRotation; ++control)
        _opaque->control(control);
    if (settings) {
        BaseSettings::SettingsMap map;
        for (auto group : {BaseSettings::General, BaseSettings::LogoOverlay, BaseSettings::TextOverlay})
            settings->getSubSettings(group, map);
    }
}

PostProcessor::~PostProcessor()
{
    qDebug() << "PostProcessor DCTOR!";
}

void PostProcessor::setClock(SubProcessor::Clock clock)
{
    for (SubProcessor* effect : std::initializer_list<SubProcessor*>{
             _opaque->_segmentation.get(), _opaque->_blur.get(), _opaque->_tone.get(), _opaque->_rotate.get(),
             _opaque->_logoOverlay.get(), _opaque->_textOverlay.get()})
        effect->setClock(clock);
}

void PostProcessor::setMaskWait(std::chrono::milliseconds wait)
{
    _opaque->_maskWaitMs = wait.count();
}

bool PostProcessor::getSkinTone(CameraSetting& s)
{
    s = _opaque->control(BaseSettings::SkinTone);
    return true;
}

bool PostProcessor::getBackgroundBlur(CameraSetting& s)
{
    s = _opaque->control(BaseSettings::BackgroundBlur);
    return true;
}

bool PostProcessor::getCameraRotation(CameraSetting& s)
{
    s = _opaque->control(BaseSettings::CameraRotation);
    return true;
}

bool PostProcessor::getFineCameraRotation(CameraSetting& s)
{
    s = _opaque->control(BaseSettings::FineCameraRotation);
    return true;
}

bool PostProcessor::setSkinTone(long value, bool autoMode)
{
    return _opaque->setControl(BaseSettings::SkinTone, value, autoMode);
}

bool PostProcessor::setBackgroundBlur(long value, bool autoMode)
{
    return _opaque->setControl(BaseSettings::BackgroundBlur, value, autoMode);
}

bool PostProcessor::setCameraRotation(long value, bool autoMode)
{
    return _opaque->setControl(BaseSettings::CameraRotation, value, autoMode);
}

bool PostProcessor::setFineCameraRotation(long value, bool autoMode)
{
    return _opaque->setControl(BaseSettings::FineCameraRotation, value, autoMode);
}

platform::VideoFramePtr PostProcessor::processBuffer(platform::VideoFramePtr input)
{
    if (!input)
        return nullptr;
    Opaque& d = *_opaque;
    const Effects effects = d.effects();
    if (!usable(*input)) {
        qDebug() << "unable to generate a new sample buffer";
        return input;
    }
    platform::VideoFramePtr output = d._pool.acquire();
    if (!output) {
        qDebug() << "no available PixelBuffers in PixelBufferPool";
        qDebug() << "unable to generate a new sample buffer";
        return input;
    }
    output->format = platform::PixelFormat::BGRA;
    output->timing = input->timing;

    // A read-only view of the camera's pixels: an effect that writes gets its own copy.
    const QImage image(input->bytes.data(), input->width, input->height, input->bytesPerRow,
                       QImage::Format_ARGB32_Premultiplied);
    if (!effects.any()) {
        renderInto(image, *output);
        return output;
    }
    const std::shared_ptr<PendingMask> pending = d.startMask(input, image, effects.blurActive);
    QImage current = d.toneAndBlend(image, effects, d.regionRead(image, effects, *output), pending);
    d.turnAndOverlay(std::move(current), float(image.width()), float(image.height()), effects, *output);
    return output;
}
