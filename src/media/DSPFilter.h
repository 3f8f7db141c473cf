#pragma once

#include "media/AudioBufferManager.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// One audio filter of the virtual microphone's chain. The filter re-initialises
// itself lazily: at the first block, when the input format changes and when
// the settings map carries another "LastModified" stamp. Every filter derives
// its parameters from the one strength setting (0 to 100).
class DSPFilter {
public:
    using SettingsMap = QMap<QString, QVariant>;
    using AudioSample = AudioBufferManager::AudioSample;

    DSPFilter() = default;
    virtual ~DSPFilter() = default;
    DSPFilter(const DSPFilter&) = delete;
    DSPFilter& operator=(const DSPFilter&) = delete;

    // Filters `in` into `out` (a fresh sample); always true. `in` may gain a
    // cached conversion but keeps its data.
    virtual bool process(const SettingsMap& settings, AudioSample& in, AudioSample& out) = 0;

    // Re-initialises when needed; the result is not used.
    virtual bool init(const SettingsMap& settings, AudioSample& in);

    // strength ÷ 100, as every filter computes it.
    static float strengthOf(const SettingsMap& settings);

protected:
    // The filter-specific part of a re-initialisation.
    virtual void reset(const SettingsMap& settings, const QAudioFormat& inputFormat) = 0;

    // The block-accumulating pattern: converts `in` to `working`, appends it to
    // `pending`, hands every whole block to `run` in place and returns them,
    // converted back to `in`'s format, in `out`. The rest waits in `pending`.
    template <typename Run>
    void processBlocks(AudioSample& in, AudioSample& out, QByteArray& pending,
                       const QAudioFormat& working, qsizetype blockBytes, bool verbose, Run&& run)
    {
        out.format = in.format;
        out.timestamp = in.timestamp;
        pending.append(in.getAsFormat(working, verbose).data);
        const qsizetype blocks = pending.size() / blockBytes;
        if (blocks == 0)
            return;
        const qsizetype bytes = blocks * blockBytes;
        run(pending.data(), blocks);
        resampleAudio(QByteArray::fromRawData(pending.constData(), bytes), out.data, working,
                      in.format, verbose);
        out.data.detach(); // the raw view above must not outlive the removal below
        pending.remove(0, bytes);
    }

    static QAudioFormat floatFormatOf(const QAudioFormat& format);

    qint64 _lastModified = 0;
    QAudioFormat _inputFormat;
};
