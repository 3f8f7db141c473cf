/*
 * Converts PCM blocks between sample formats, channel counts and rates, and keeps a locked,
 * timestamped byte FIFO. resampleAudio chains the sample-format, channel and rate steps in that
 * order, and AudioSample::getAsFormat caches its results per target format. Each push moves the
 * buffer's end stamp to the block's stamp plus the block's duration, and the start stamp is
 * derived back from the end. Consumers read the front with getSample or popSample, or the tail
 * with getLastSamples, and drop bytes with commitSample. setFormat must come before
 * setMaxBufferTime.
 */
#include "media/AudioBufferManager.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Reads through memcpy because the bytes of a QByteArray carry no alignment for T; the index
// counts samples, not bytes.
template <typename T>
T sampleAt(const char* bytes, qsizetype index)
{
    T value;
    std::memcpy(&value, bytes + index * qsizetype(sizeof(T)), sizeof(T));
    return value;
}

template <typename T>
void setSampleAt(char* bytes, qsizetype index, T value)
{
    std::memcpy(bytes + index * qsizetype(sizeof(T)), &value, sizeof(T));
}

qint16 floatToInt16(float f)
{
    // Clamp while still a float: an out-of-range conversion to an integer is
    // undefined, and NaN would be one.
    if (std::isnan(f))
        return 0;
    // E.g. 1.5 scales to 49150.5 and clamps to 32767; -1.0 gives -32767, so -32768 is never
    // produced.
    const float scaled = std::clamp(f * 32767.0f, -32767.0f, 32767.0f);
    return qint16(scaled);
}

// Int16 <-> Float; false (nothing to do) for any other pair.
bool convertSampleFormat(QByteArray& data, QAudioFormat::SampleFormat from, QAudioFormat::SampleFormat to)
{
    if (from == QAudioFormat::Int16 && to == QAudioFormat::Float) {
        // With fewer bytes than one sample, the bytes stay as they are, yet the step counts as
        // done.
        if (data.size() < 2)
            return true;
        // A trailing odd byte is dropped: 5 bytes give 2 samples and 8 output bytes.
        const qsizetype n = data.size() / 2;
        QByteArray out(n * 4, Qt::Uninitialized);
        const char* src = data.constData();
        char* dst = out.data();
        // Exact: every 16-bit sample over 32768 is a float in [-1, 1).
        constexpr float scale = 1.0f / 32768.0f;
        qsizetype i = 0;
#if defined(__SSE2__)
        // Eight at a time: the chain converts every block in and out of each
        // filter, and the compiler leaves this loop scalar at our -O2.
        const __m128 scaleV = _mm_set1_ps(scale);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
            // Unpacking v with itself puts each sample in the upper half of a 32-bit lane; the
            // arithmetic shift by 16 then sign-extends it, so -1 stays -1.
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(reinterpret_cast<float*>(dst + 4 * i), _mm_mul_ps(_mm_cvtepi32_ps(lo), scaleV));
            _mm_storeu_ps(reinterpret_cast<float*>(dst + 4 * i + 16), _mm_mul_ps(_mm_cvtepi32_ps(hi), scaleV));
        }
#endif
        // Finishes the fewer than eight samples left, or all of them without SSE2.
        for (; i < n; ++i)
            setSampleAt<float>(dst, i, float(sampleAt<qint16>(src, i)) * scale);
        data = std::move(out);
        return true;
    }
    if (from == QAudioFormat::Float && to == QAudioFormat::Int16) {
        if (data.size() < 4)
            return true;
        const qsizetype n = data.size() / 4;
        QByteArray out(n * 2, Qt::Uninitialized);
        const char* src = data.constData();
        char* dst = out.data();
        qsizetype i = 0;
#if defined(__SSE2__)
        // As floatToInt16, eight at a time: NaN to 0, clamped, truncated.
        const __m128 scale = _mm_set1_ps(32767.0f);
        const __m128 top = _mm_set1_ps(32767.0f);
        const __m128 bottom = _mm_set1_ps(-32767.0f);
        auto convert = [&](const char* at) {
            __m128 f = _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(at)), scale);
            // The ordered-compare mask is all zeros in a NaN lane, so the AND turns NaN into 0.0
            // before clamping.
            f = _mm_and_ps(f, _mm_cmpord_ps(f, f));
            // Truncates toward zero like the scalar cast, so both paths give the same bytes. The
            // clamp keeps the 32-bit values inside the qint16 range, so the saturating pack
            // changes nothing.
            return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(f, top), bottom));
        };
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i),
                             _mm_packs_epi32(convert(src + 4 * i), convert(src + 4 * i + 16)));
#endif
        for (; i < n; ++i)
            setSampleAt<qint16>(dst, i, floatToInt16(sampleAt<float>(src, i)));
        data = std::move(out);
        return true;
    }
    return false;
}

template <typename T>
T mixHalves(T a, T b);

template <>
qint16 mixHalves<qint16>(qint16 a, qint16 b)
{
    // Each half truncated toward zero: (3, 3) gives 2.
    return qint16(b / 2 + a / 2);
}

template <>
float mixHalves<float>(float a, float b)
{
    return 0.5f * b + 0.5f * a;
}

template <typename T>
void convertChannels(QByteArray& data, int from, int to)
{
    // Only whole frames are kept: for stereo Int16, a 10-byte block is 2 frames and its last 2
    // bytes are dropped.
    const qsizetype frames = data.size() / (qsizetype(sizeof(T)) * from);
    QByteArray out(frames * qsizetype(sizeof(T)) * to, Qt::Uninitialized);
    const char* src = data.constData();
    char* dst = out.data();
    for (qsizetype f = 0; f < frames; ++f) {
        // Only 2 to 1 and 1 to 2 reach here; any count other than 2 is treated as mono and written
        // to both output samples.
        if (from == 2) {
            setSampleAt<T>(dst, f, mixHalves<T>(sampleAt<T>(src, 2 * f + 1), sampleAt<T>(src, 2 * f)));
        } else {
            const T s = sampleAt<T>(src, f);
            setSampleAt<T>(dst, 2 * f, s);
            setSampleAt<T>(dst, 2 * f + 1, s);
        }
    }
    data = std::move(out);
}

// Rates beyond what any sound device offers, and conversions whose result
// would not be a sane block of audio, are refused rather than allocated.
constexpr int kMinSampleRate = 1;
constexpr int kMaxSampleRate = 384000;
// Compared with the projected output size in resampleAudio. E.g. 1 s of 48 kHz stereo float
// (384000 bytes) projected to 96 kHz is 768000 bytes.
constexpr double kMaxConvertedBytes = 64.0 * 1024 * 1024;

bool rateSupported(int rate)
{
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

template <typename T>
void convertRate(QByteArray& data, int channels, int fromRate, int toRate)
{
    const qsizetype frameBytes = qsizetype(sizeof(T)) * channels;
    const qsizetype frames = data.size() / frameBytes;
    const float ratio = float(toRate) / float(fromRate);
    // Truncated: 480 frames converted from 48000 to 44100 Hz give 480 × 0.91875 = 441 frames.
    const qsizetype outFrames = qsizetype(float(frames) * ratio);
    // When no whole frame results, the data is left unconverted.
    if (outFrames * channels == 0)
        return;
    QByteArray out(outFrames * frameBytes, '\0');
    const char* src = data.constData();
    char* dst = out.data();
    for (qsizetype i = 0; i < outFrames; ++i) {
        // Float rounding may land on one past the last frame.
        const qsizetype k = std::min<qsizetype>(qsizetype(float(i) / ratio), frames - 1);
        // Nearest lower source frame: output frame 440 reads frame 478, since 440 / 0.91875 ≈
        // 478.9.
        const T a = sampleAt<T>(src, k * channels);
        const T b = sampleAt<T>(src, k * channels + channels - 1);
        const T v = mixHalves<T>(a, b);
        setSampleAt<T>(dst, i * channels, v);
        setSampleAt<T>(dst, i * channels + channels - 1, v);
    }
    data = std::move(out);
}

} // namespace

bool sameAudioFormat(const QAudioFormat& a, const QAudioFormat& b)
{
    return a.sampleRate() == b.sampleRate() && a.channelCount() == b.channelCount()
        && a.sampleFormat() == b.sampleFormat();
}

QByteArray& resampleAudio(const QByteArray& in, QByteArray& out, const QAudioFormat& from,
                          const QAudioFormat& to, bool verbose)
{
    // Copied first so every early return still hands back usable bytes, converted as far as the
    // steps went.
    out = in;
    if (sameAudioFormat(from, to))
        return out;
    if (verbose)
        qDebug() << "resampleAudio input != output" << from << "vs" << to;

    // The sample format is converted first, so the channel and rate steps below work on the
    // target's sample type.
    if (from.sampleFormat() != to.sampleFormat()
        && !convertSampleFormat(out, from.sampleFormat(), to.sampleFormat())) {
        qWarning() << "resampleAudio unsupported sample format conversion -> input != output" << from << "vs" << to;
        return out;
    }

    const QAudioFormat::SampleFormat sf = to.sampleFormat();
    // Other sample formats pass through the channel step untouched and skip the rate step.
    const bool known = sf == QAudioFormat::Int16 || sf == QAudioFormat::Float;
    if (from.channelCount() != to.channelCount()) {
        const bool supported = (from.channelCount() == 2 && to.channelCount() == 1)
            || (from.channelCount() == 1 && to.channelCount() == 2);
        if (!supported) {
            qWarning() << "resampleAudio unsupported channels conversion -> input != output" << from << "vs" << to;
            return out;
        }
        if (sf == QAudioFormat::Int16)
            convertChannels<qint16>(out, from.channelCount(), to.channelCount());
        else if (sf == QAudioFormat::Float)
            convertChannels<float>(out, from.channelCount(), to.channelCount());
    }

    if (from.sampleRate() != to.sampleRate() && known) {
        // Channels were converted above, so the buffer now has the target's channel count.
        const int channels = to.channelCount();
        // Projected from the current bytes, so an oversized result is refused before anything is
        // allocated.
        const double bytes = double(out.size()) * double(to.sampleRate()) / double(from.sampleRate());
        if (!rateSupported(from.sampleRate()) || !rateSupported(to.sampleRate()) || channels <= 0
            || bytes > kMaxConvertedBytes) {
            qWarning() << "resampleAudio unsupported sample rate conversion -> input != output" << from << "vs" << to;
            return out;
        }
        if (sf == QAudioFormat::Int16)
            convertRate<qint16>(out, to.channelCount(), from.sampleRate(), to.sampleRate());
        else
            convertRate<float>(out, to.channelCount(), from.sampleRate(), to.sampleRate());
    }
    return out;
}

// ---------------------------------------------------------------------------

AudioBufferManager::AudioSample::AudioSample() = default;

AudioBufferManager::AudioSample::AudioSample(const QAudioFormat& format, qint64 timestamp, const QByteArray& data)
    : format(format)
    , timestamp(timestamp)
    , data(data)
{
}

AudioBufferManager::AudioSample::operator bool() const
{
    // A default block has timestamp -1 and no data, so it is invalid; a stamp of 0 is refused too.
    return timestamp != 0 && !data.isEmpty();
}

QString AudioBufferManager::AudioSample::cacheKey(const QAudioFormat& format)
{
    // Channels, rate and the sample format's number joined by dots, e.g. "2.48000." followed by
    // that number; formats that are equal under sameAudioFormat share a key.
    return QStringLiteral("%1.%2.%3")
        .arg(format.channelCount())
        .arg(format.sampleRate())
        .arg(int(format.sampleFormat()));
}

AudioBufferManager::AudioSample AudioBufferManager::AudioSample::getAsFormat(const QAudioFormat& target, bool verbose)
{
    // Same format: a plain copy, cache included, with no conversion.
    if (sameAudioFormat(target, format))
        return *this;

    // The cached copies describe the bytes they were made from; a block whose
    // data or format was replaced since must not hand them out.
    if (!cache.empty()
        && (_cachedFrom.constData() != data.constData() || _cachedFrom.size() != data.size()
            || !sameAudioFormat(_cachedFormat, format))) {
        // The held _cachedFrom shares the old bytes, so their address cannot be reused by new data
        // while it is kept. A pointer or size change therefore means that data was replaced or
        // modified.
        cache.clear();
    }

    const QString key = cacheKey(target);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    QByteArray converted;
    resampleAudio(data, converted, format, target, verbose);
    AudioSample result(target, timestamp, converted);
    // The new block inherits the sibling conversions made so far, marked as built from its own
    // bytes, so asking it for another cached format skips conversion.
    result.cache = cache;
    result._cachedFrom = result.data;
    result._cachedFormat = result.format;
    cache[key] = result;
    // Recorded after converting so that the next call can tell whether data or format changed
    // since.
    _cachedFrom = data;
    _cachedFormat = format;
    return result;
}

// ---------------------------------------------------------------------------

AudioBufferManager::AudioBufferManager()
{
    // Starts empty with both timestamps at now; no lock is needed before construction ends.
    clearLocked();
}

AudioBufferManager::~AudioBufferManager() = default;

qint64 AudioBufferManager::nowUs()
{
    // Millisecond resolution expressed in microseconds.
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

qint64 AudioBufferManager::durationOf(qint64 bytes) const
{
    // durationForBytes takes a qint32, so larger counts are capped rather than wrapped.
    return _format.durationForBytes(qint32(std::min<qint64>(bytes, std::numeric_limits<qint32>::max())));
}

void AudioBufferManager::setFormat(QAudioDevice device, QAudioFormat format)
{
    std::scoped_lock lock(_mutex);
    clearLocked();
    _device = std::move(device);
    _format = format;
}

QAudioFormat AudioBufferManager::format() const
{
    std::scoped_lock lock(_mutex);
    return _format;
}

void AudioBufferManager::setMaxBufferTime(double seconds)
{
    std::scoped_lock lock(_mutex);
    // Uses the current format, hence it must follow setFormat: at 48 kHz stereo Int16 (192000
    // bytes/s), 0.5 s gives 96000 bytes. Until this is called the capacity is 0, so every push
    // empties the buffer.
    _maxBytes = _format.bytesForDuration(qint64(seconds * 1000 * 1000));
}

double AudioBufferManager::getMaxBufferTime() const
{
    std::scoped_lock lock(_mutex);
    return double(durationOf(_maxBytes)) / 1e6;
}

void AudioBufferManager::clear()
{
    std::scoped_lock lock(_mutex);
    clearLocked();
}

void AudioBufferManager::clearLocked()
{
    _data.clear();
    _startTs = _endTs = nowUs();
}

void AudioBufferManager::removeFrontLocked(qint64 bytes)
{
    // Negative counts remove nothing, and counts beyond the data remove everything.
    _data.remove(0, std::clamp<qint64>(bytes, 0, _data.size()));
    // The end stays fixed and the start is derived back from it, keeping start + duration(size) =
    // end.
    _startTs = _endTs - durationOf(_data.size());
}

qint64 AudioBufferManager::bufferTime() const
{
    std::scoped_lock lock(_mutex);
    return _endTs - _startTs;
}

qint64 AudioBufferManager::bufferSize() const
{
    std::scoped_lock lock(_mutex);
    return _data.size();
}

qint64 AudioBufferManager::startTimestamp() const
{
    std::scoped_lock lock(_mutex);
    return _startTs;
}

qint64 AudioBufferManager::endTimestamp() const
{
    std::scoped_lock lock(_mutex);
    return _endTs;
}

void AudioBufferManager::pushSample(const AudioSample& sample)
{
    // Invalid blocks (empty, or stamped 0) are dropped without a log.
    if (!sample)
        return;
    QAudioFormat format;
    QString device;
    {
        std::scoped_lock lock(_mutex);
        if (sameAudioFormat(sample.format, _format)) {
            pushLocked(sample.data, sample.timestamp);
            return;
        }
        format = _format;
        device = _device.description();
    }
    // Logged after the lock is released, from the copies taken under it.
    qWarning() << "pushSample invalid formats! " << device << "is " << format << " vs " << sample.format;
}

void AudioBufferManager::pushSample(QByteArray data, qint64 timestamp)
{
    // This overload checks neither the format nor the timestamp.
    if (data.isEmpty())
        return;
    std::scoped_lock lock(_mutex);
    pushLocked(data, timestamp);
}

void AudioBufferManager::pushLocked(const QByteArray& data, qint64 timestamp)
{
    _data.append(data);
    // The end follows the pushed block's own stamp, not the previous end, so gaps or overlaps
    // between blocks are not corrected.
    _endTs = timestamp + durationOf(data.size());
    // On overflow both timestamps become now, and the new block is discarded with the rest.
    if (_data.size() > _maxBytes)
        clearLocked();
    _startTs = _endTs - durationOf(_data.size());
}

void AudioBufferManager::commitSample(const qint64& bytes)
{
    std::scoped_lock lock(_mutex);
    // Lets a consumer read with getSample and then drop only the bytes it used.
    removeFrontLocked(bytes);
}

// The bytes a read takes: all for a negative request; an inexact request
// takes what there is; an exact one more than there is (which then fails).
qint64 AudioBufferManager::lengthToTake(qint64 bytes, bool exact) const
{
    const qint64 size = _data.size();
    // With 100 bytes buffered: -1 takes 100, 40 takes 40, and 150 takes 100 when inexact or 150
    // when exact.
    const qint64 want = bytes < 0 ? size : bytes;
    return (exact || want < size) ? want : size;
}

AudioBufferManager::AudioSample AudioBufferManager::getSample(const qint64& bytes, bool exact)
{
    std::scoped_lock lock(_mutex);
    return getSampleLocked(bytes, exact);
}

AudioBufferManager::AudioSample AudioBufferManager::getSampleLocked(qint64 bytes, bool exact) const
{
    AudioSample result;
    result.format = _format;
    const qint64 take = lengthToTake(bytes, exact);
    // A take beyond the data leaves the result at timestamp -1 with no bytes, hence invalid; an
    // empty buffer gives an empty block, also invalid.
    if (take <= _data.size()) {
        result.timestamp = _startTs;
        result.data = _data.first(take);
    }
    return result;
}

AudioBufferManager::AudioSample AudioBufferManager::popSample(const qint64& bytes, bool exact)
{
    std::scoped_lock lock(_mutex);
    AudioSample result = getSampleLocked(bytes, exact);
    // Removed only when valid, so a failed exact read leaves the buffer unchanged.
    if (result)
        removeFrontLocked(result.data.size());
    return result;
}

AudioBufferManager::AudioSample AudioBufferManager::getLastSamples(const qint64& bytes, bool exact)
{
    std::scoped_lock lock(_mutex);
    AudioSample result;
    result.format = _format;
    const qint64 take = lengthToTake(bytes, exact);
    if (take <= _data.size()) {
        // Stamped back from the end: 19200 bytes at 192000 bytes/s start 100000 µs before the end.
        result.timestamp = _endTs - durationOf(take);
        result.data = _data.last(take);
    }
    return result;
}
