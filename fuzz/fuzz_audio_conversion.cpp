// Audio format conversion: any pair of formats and any bytes, converted
// directly and through a block's cache. Input: for each of the two formats a
// sample-format byte, the channel count and the rate (int32 each), then the
// audio bytes.

#include "FuzzSupport.h"

#include "media/AudioBufferManager.h"

#include <cstdint>

namespace {

QAudioFormat formatFrom(fuzzsupport::ByteReader& in)
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::SampleFormat(in.take<uint8_t>() % (QAudioFormat::NSampleFormats)));
    format.setChannelCount(in.take<int32_t>());
    format.setSampleRate(in.take<int32_t>());
    return format;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ByteReader in(data, size);
    const QAudioFormat from = formatFrom(in);
    const QAudioFormat to = formatFrom(in);
    const std::string bytes = in.rest();
    const QByteArray audio(bytes.data(), qsizetype(bytes.size()));
    QByteArray out;
    resampleAudio(audio, out, from, to, false);
    AudioBufferManager::AudioSample block(from, 1000, audio);
    (void)block.getAsFormat(to, false);
    (void)block.getAsFormat(to, false);
    return 0;
}
