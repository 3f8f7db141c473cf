// Per-block audio costs: the input's conversion of one 25 ms read, a block's
// conversion with and without its cache, and a FIFO push/pop cycle.
#include "media/AudioBufferManager.h"
#include "AudioFormats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <functional>

namespace {


void measure(const char* name, int rounds, const std::function<void()>& body)
{
    for (int i = 0; i < rounds / 10; ++i)
        body();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        body();
    // The mean cost per call. For example, 40 ms spent over 20000 rounds prints 2.00 us per block.
    const double us = double(timer.nsecsElapsed()) / 1000.0 / rounds;
    QTextStream(stdout) << QString::asprintf("%-52s %9.2f us per block\n", name, us);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QAudioFormat mono16 = fmt(QAudioFormat::Int16, 1, 48000);
    const QAudioFormat stereoFloat = fmt(QAudioFormat::Float, 2, 44100);
    const QAudioFormat monoFloat = fmt(QAudioFormat::Float, 1, 48000);

    // 25 ms of stereo Float at 44.1 kHz, as a device's preferred format delivers it.
    QByteArray read(1102 * 8, '\0');
    // out is declared outside the lambda, so every timed call converts into the same array.
    QByteArray out;
    measure("resampleAudio float stereo 44.1k -> int16 mono 48k", 20000,
            [&] { resampleAudio(read, out, stereoFloat, mono16, false); });

    const QByteArray block(2400, '\1');
    measure("getAsFormat int16 -> float (new block)", 20000, [&] {
        // A new sample is built on every call, so no earlier conversion is stored with it. Its
        // 2400 bytes of mono Int16 are 1200 samples, which is 25 ms at 48 kHz.
        AudioBufferManager::AudioSample s(mono16, 1, block);
        (void)s.getAsFormat(monoFloat, false);
    });
    // This untimed first conversion fills the cache, so the timed calls below measure only the
    // cached path.
    AudioBufferManager::AudioSample cached(mono16, 1, block);
    (void)cached.getAsFormat(monoFloat, false);
    measure("getAsFormat int16 -> float (cached)", 20000, [&] { (void)cached.getAsFormat(monoFloat, false); });

    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), mono16);
    buffer.setMaxBufferTime(0.1);
    measure("push 2400 bytes + pop all", 20000, [&] {
        buffer.pushSample(block, AudioBufferManager::nowUs());
        (void)buffer.popSample(-1, true);
    });
    measure("push 2400 bytes + write 1000 + commit", 20000, [&] {
        buffer.pushSample(block, AudioBufferManager::nowUs());
        (void)buffer.getSample(9600, false);
        buffer.commitSample(1000);
        // Each round pushes 2400 bytes but commits only 1000. Clearing once more than 7200 bytes
        // (three blocks) are held stops the buffer from growing round after round.
        if (buffer.bufferSize() > 7200)
            buffer.clear();
    });
    return 0;
}
