// The input's chunker and the output's write and pull steps, on fake streams.
#include "media/AudioInput.h"
#include "AudioFormats.h"
#include "MessageCounter.h"
#include "media/AudioOutput.h"
#include "media/AudioOutputFeed.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>

using Sample = AudioBufferManager::AudioSample;

namespace {



class StepInput : public AudioInput {
public:
    void prepare(const QAudioFormat& delivered, const QAudioFormat& stream)
    {
        _format = delivered;
        prepareStream(stream);
    }
    void feed(const QByteArray& bytes)
    {
        QBuffer stream;
        stream.setData(bytes);
        stream.open(QIODevice::ReadOnly);
        readFrom(&stream);
    }
    using AudioInput::chunkBytes;
};

class StepOutput : public AudioOutput {
public:
    // Without a start reserve unless asked: most cases are about single writes.
    void prepare(const QAudioFormat& format, qint64 startReserveUs = 0)
    {
        _format = format;
        prepareStream(startReserveUs);
    }
    // What one pull of at most `maxSize` bytes gives.
    QByteArray pulled(qint64 maxSize)
    {
        QByteArray out(maxSize, '\0');
        out.truncate(pull(out.data(), maxSize));
        return out;
    }
    using AudioOutput::hasAudio;
    using AudioOutput::writeBytes;
    using AudioOutput::writeTo;
};

// A stream that takes at most `accept` bytes per write; a negative value
// refuses with an error.
class ShortStream : public QIODevice {
public:
    explicit ShortStream(qint64 accept)
        : _accept(accept)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray received;
    int writes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        ++writes;
        if (_accept < 0) {
            setErrorString(QStringLiteral("stream gone"));
            return -1;
        }
        const qint64 n = std::min(len, _accept);
        received.append(data, n);
        return n;
    }

private:
    qint64 _accept;
};

// Takes audio from an output the way its sink does, by a write or a pull of
// up to `room` bytes, and counts the offers: writes the output made, or
// pulls it had said it had audio for.
struct Taker {
    bool pulled = false;
    int offers = 0;
    QByteArray received;

    void take(StepOutput& output, qint64 room)
    {
        if (pulled) {
            offers += output.hasAudio() ? 1 : 0;
            received += output.pulled(room);
        } else {
            ShortStream stream(room);
            output.writeTo(&stream);
            offers += stream.writes;
            received += stream.received;
        }
    }
};

} // namespace

class TestAudioDeviceSteps : public QObject {
    Q_OBJECT
private slots:
    void chunks_data();
    void chunks();
    void reportLine_data();
    void reportLine();
    void partialWritesKeepTheRest();
    void refusedWrites_data();
    void refusedWrites();
    void pullsKeepTheRest();
    void firstTakeWaitsForTheReserve_data();
    void firstTakeWaitsForTheReserve();
    void feedNeverEnds();
    void longBlocksKeptWhole();
    void putDataConverts();
    void closedDeviceHasNoVolume();
    void nullDeviceDoesNotOpen();
};

void TestAudioDeviceSteps::chunks_data()
{
    QTest::addColumn<QAudioFormat>("stream");
    QTest::addColumn<int>("bytesRead");
    QTest::addColumn<QList<qint64>>("bufferedAfterEachSignal");
    QTest::newRow("5000 bytes") << kMono16 << 5000 << QList<qint64>{2400, 4800, 5000};
    QTest::newRow("exactly one chunk") << kMono16 << 2400 << QList<qint64>{2400};
    QTest::newRow("nothing") << kMono16 << 0 << QList<qint64>{};
    // 4410 float stereo frames at 44.1 kHz: 4800 mono Int16 frames at 48 kHz.
    QTest::newRow("converted before cutting")
        << fmt(QAudioFormat::Float, 2, 44100) << 4410 * 8 << QList<qint64>{2400, 4800, 7200, 9600};
}

void TestAudioDeviceSteps::chunks()
{
    QFETCH(QAudioFormat, stream);
    QFETCH(int, bytesRead);
    QFETCH(QList<qint64>, bufferedAfterEachSignal);
    StepInput input;
    input.prepare(kMono16, stream);
    QCOMPARE(input.chunkBytes(), 2400);
    QList<qint64> seen;
    connect(&input, &AudioInput::onDataRead, this, [&] { seen << input.getBufferSize(); }, Qt::DirectConnection);
    input.feed(QByteArray(bytesRead, '\0'));
    QCOMPARE(seen, bufferedAfterEachSignal);

    const Sample all = input.getData();
    QCOMPARE(all.data.size(), bufferedAfterEachSignal.isEmpty() ? 0 : bufferedAfterEachSignal.last());
    QVERIFY(!input.getData());
}

void TestAudioDeviceSteps::reportLine_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("reports");
    QTest::newRow("first") << 1 << 0;
    QTest::newRow("999th") << 999 << 0;
    QTest::newRow("1000th") << 1000 << 1;
    QTest::newRow("2000th") << 2000 << 2;
}

void TestAudioDeviceSteps::reportLine()
{
    QFETCH(int, chunks);
    QFETCH(int, reports);
    StepInput input;
    input.setName(QStringLiteral("Physical_Audio_Input"));
    input.prepare(kMono16, kMono16);
    MessageCounter reported(QStringLiteral("Report for"));
    for (int i = 0; i < chunks; ++i) {
        input.feed(QByteArray(2400, '\0'));
        (void)input.getData();
    }
    QCOMPARE(reported.count(), reports);
}

void TestAudioDeviceSteps::partialWritesKeepTheRest()
{
    StepOutput output;
    output.prepare(kMono16);
    QCOMPARE(output.writeBytes(), 9600);
    QByteArray block;
    for (int i = 0; i < 2400; ++i)
        block.append(char(i % 199));
    Sample s(kMono16, Sample().timestamp, block);
    output.putData(s, false);

    ShortStream stream(1000);
    output.writeTo(&stream);
    QCOMPARE(stream.received, block.first(1000));
    QCOMPARE(output.getBufferSize(), 1400);
    output.writeTo(&stream);
    output.writeTo(&stream);
    QCOMPARE(stream.received, block);
    QCOMPARE(output.getBufferSize(), 0);

    // Nothing buffered: nothing offered.
    output.writeTo(&stream);
    QCOMPARE(stream.writes, 3);
}

void TestAudioDeviceSteps::refusedWrites_data()
{
    QTest::addColumn<qint64>("accept");
    QTest::addColumn<bool>("logged");
    QTest::newRow("stream full") << qint64(0) << false;
    QTest::newRow("stream error") << qint64(-1) << true;
}

void TestAudioDeviceSteps::refusedWrites()
{
    QFETCH(qint64, accept);
    QFETCH(bool, logged);
    StepOutput output;
    output.setName(QStringLiteral("Virtual_Audio_Output"));
    output.prepare(kMono16);
    Sample s(kMono16, 1, QByteArray(480, 'x'));
    output.putData(s, false);
    ShortStream stream(accept);
    if (logged)
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^Invalid output data written for \"Virtual_Audio_Output\" - -1 \"stream gone\""));
    else
        QTest::failOnWarning(QRegularExpression("."));
    output.writeTo(&stream);
    QCOMPARE(output.getBufferSize(), 480);
}

// A sink asks for what fits in the server's buffer: a pull gives at most
// that, and at most a write's size, and the rest waits.
void TestAudioDeviceSteps::pullsKeepTheRest()
{
    StepOutput output;
    output.prepare(kMono16);
    QByteArray block;
    for (int i = 0; i < 2400; ++i)
        block.append(char(i % 199));
    Sample s(kMono16, Sample().timestamp, block);
    output.putData(s, false);

    QCOMPARE(output.pulled(1000), block.first(1000));
    QCOMPARE(output.getBufferSize(), 1400);
    QCOMPARE(output.pulled(1 << 20), block.mid(1000));
    QCOMPARE(output.getBufferSize(), 0);
    // Nothing buffered: nothing given, and the sink is not told there is.
    QVERIFY(!output.hasAudio());
    QCOMPARE(output.pulled(1000), QByteArray());

    Sample big(kMono16, 1, QByteArray(3 * 9600, 'x'));
    output.putData(big, false);
    QCOMPARE(output.pulled(1 << 20).size(), output.writeBytes());
}

void TestAudioDeviceSteps::firstTakeWaitsForTheReserve_data()
{
    QTest::addColumn<bool>("pulled");
    QTest::newRow("written") << false;
    QTest::newRow("pulled") << true;
}

// A stream starts with the start reserve queued: until the buffer holds it
// nothing is offered, then all of it goes out, and from then on each block
// goes as it comes, however little is buffered. Each new stream waits again.
void TestAudioDeviceSteps::firstTakeWaitsForTheReserve()
{
    QFETCH(bool, pulled);
    StepOutput output;
    output.prepare(kMono16, AudioOutput::kStartReserveUs);
    const qint64 reserve = kMono16.bytesForDuration(AudioOutput::kStartReserveUs);
    Sample block(kMono16, 1, QByteArray(2400, 'x')); // 25 ms
    Taker sink;
    sink.pulled = pulled;
    for (qint64 held = block.data.size(); held < reserve; held += block.data.size()) {
        output.putData(block, false);
        sink.take(output, 1 << 20);
    }
    QCOMPARE(sink.offers, 0);
    QCOMPARE(sink.received.size(), 0);
    output.putData(block, false);
    QCOMPARE(output.getBufferSize(), reserve);
    for (int takes = 0; output.getBufferSize() > 0 && takes < 100; ++takes)
        sink.take(output, 1 << 20);
    QCOMPARE(sink.received.size(), reserve);

    output.putData(block, false);
    sink.take(output, 1 << 20);
    QCOMPARE(sink.received.size(), reserve + block.data.size());

    output.prepare(kMono16, AudioOutput::kStartReserveUs);
    const int offers = sink.offers;
    output.putData(block, false);
    sink.take(output, 1 << 20);
    QCOMPARE(sink.offers, offers);
    QCOMPARE(output.getBufferSize(), block.data.size());
}

// Qt's sink asks the server to drain a stream whose source says it is at its
// end whenever the stream runs dry: the feed never ends, with or without
// audio, and tells a sink that stopped asking when there is audio again.
void TestAudioDeviceSteps::feedNeverEnds()
{
    QByteArray pending("abcd");
    AudioOutputFeed feed([&](char* data, qint64 maxSize) {
        const qint64 n = std::min<qint64>(maxSize, pending.size());
        std::memcpy(data, pending.constData(), size_t(n));
        pending.remove(0, n);
        return n;
    });
    QVERIFY(feed.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QVERIFY(feed.isSequential());
    QVERIFY(!feed.atEnd());
    QCOMPARE(feed.read(3), QByteArray("abc"));
    QCOMPARE(feed.read(3), QByteArray("d"));
    QCOMPARE(feed.read(3), QByteArray());
    QVERIFY(!feed.atEnd());
    QSignalSpy told(&feed, &QIODevice::readyRead);
    feed.announce();
    QCOMPARE(told.count(), 1);
}

// Sound servers hand over captured audio 50 to 100 ms at a time, and two or
// three of those at once after a late turn of the capture thread; the
// virtual microphone passes on what the input holds as one block. None of
// it may be thrown away.
void TestAudioDeviceSteps::longBlocksKeptWhole()
{
    StepInput input;
    input.prepare(kMono16, kMono16);
    QList<qint64> seen;
    connect(&input, &AudioInput::onDataRead, this, [&] { seen << input.getBufferSize(); }, Qt::DirectConnection);
    input.feed(QByteArray(14400, '\1')); // 150 ms
    QCOMPARE(seen, (QList<qint64>{2400, 4800, 7200, 9600, 12000, 14400}));
    Sample block = input.getData();
    QCOMPARE(block.data.size(), 14400);

    StepOutput output;
    output.prepare(kMono16);
    output.putData(block, false);
    QCOMPARE(output.getBufferSize(), 14400);
    output.putData(block, false);
    QCOMPARE(output.getBufferSize(), 28800);
}

void TestAudioDeviceSteps::putDataConverts()
{
    StepOutput output;
    output.prepare(kMono16);
    const float half = 0.5f;
    QByteArray floats;
    for (int i = 0; i < 4; ++i)
        floats.append(reinterpret_cast<const char*>(&half), 4);
    Sample s(fmt(QAudioFormat::Float, 1, 48000), 1, floats);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^resampleAudio input != output"));
    output.putData(s, true);
    QCOMPARE(output.getBufferSize(), 8);
    QCOMPARE(s.cache.size(), size_t(1)); // the conversion stays with the block
    // A block of another format that could not be converted still goes in
    // labelled with the output's format.
    Sample odd(fmt(QAudioFormat::Int32, 1, 48000), 1, QByteArray(8, '\0'));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unsupported sample format"));
    output.putData(odd, false);
    QCOMPARE(output.getBufferSize(), 16);
}

void TestAudioDeviceSteps::closedDeviceHasNoVolume()
{
    AudioInput input;
    AudioOutput output;
    input.setVolume(0.5f);
    output.setVolume(0.5f);
    QCOMPARE(input.getVolume(), 0.0f);
    QCOMPARE(output.getVolume(), 0.0f);
    QVERIFY(!input.getData());
    input.close();
    output.close();
}

void TestAudioDeviceSteps::nullDeviceDoesNotOpen()
{
    AudioInput input;
    AudioOutput output;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to open input"));
    QCOMPARE(input.open(QAudioDevice(), kMono16), QAudio::OpenError);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to open output"));
    QCOMPARE(output.open(QAudioDevice(), kMono16), QAudio::OpenError);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to open output"));
    QCOMPARE(output.clone(nullptr), nullptr);
}

QTEST_GUILESS_MAIN(TestAudioDeviceSteps)
#include "tst_AudioDeviceSteps.moc"
