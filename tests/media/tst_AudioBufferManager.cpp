/*
 * Checks AudioBufferManager, its AudioSample type and the free resampleAudio function using Qt
 * Test's data-driven slots. Each *_data slot fills a table of rows, and its partner slot fetches
 * one row at a time, builds a Sample or a buffer, and compares the result. The helpers i16, f32
 * and asI16 pack and unpack native-endian sample bytes so that expected values can be written as
 * numbers. Every buffer case calls setFormat first. The last two cases drive one buffer from two
 * threads to check that blocks arrive in order and keep the format they were pushed in.
 */
#include "media/AudioBufferManager.h"
#include "AudioFormats.h"
#include "MessageCounter.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using Sample = AudioBufferManager::AudioSample;


namespace {



QByteArray i16(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        const qint16 s = qint16(v);
        out.append(reinterpret_cast<const char*>(&s), 2);
    }
    return out;
}

// Packs each float as its four raw native bytes, the layout the Float-format rows expect.
QByteArray f32(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// Reads the bytes back as qint16 values, two at a time; the i + 1 bound skips a trailing odd byte,
// so a 3-byte array yields one value.
QList<int> asI16(const QByteArray& bytes)
{
    QList<int> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        qint16 s;
        // memcpy avoids reading a qint16 through a possibly unaligned pointer into the array's
        // storage.
        memcpy(&s, bytes.constData() + i, 2);
        out << s;
    }
    return out;
}

// Counts the debug lines that announce a conversion.

} // namespace

// One private slot per case; Qt Test runs each slot once per row of its matching _data slot.
class TestAudioBufferManager : public QObject {
    Q_OBJECT
private slots:
    void validity_data();
    void validity();
    void conversion_data();
    void conversion();
    void downsampleTakesEveryThirdFrame();
    void cacheConvertsOnce();
    void cacheKeepsUnsupportedResult();
    void replacedDataDropsCache();
    void capacity_data();
    void capacity();
    void getSample_data();
    void getSample();
    void popOnEmptyChangesNothing();
    void timestampsFollowPushesAndCommits();
    void pushOfOtherFormatIsRefused();
    void producerAndConsumerThreads();
    void reopenWhileConsumerReads();
};

// Per these rows, a timestamp of -1 with even one byte makes a valid sample, while timestamp 0
// with data, or 5 with no data, does not.
void TestAudioBufferManager::validity_data()
{
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << qint64(-1) << QByteArray() << false;
    QTest::newRow("unset time, one byte") << qint64(-1) << QByteArray(1, 'x') << true;
    QTest::newRow("time 0 with data") << qint64(0) << QByteArray(4, 'x') << false;
    QTest::newRow("time without data") << qint64(5) << QByteArray() << false;
}

void TestAudioBufferManager::validity()
{
    QFETCH(qint64, timestamp);
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    // A default Sample must test false before any field is set, so every row starts from the same
    // invalid state.
    Sample s;
    QCOMPARE(bool(s), false);
    s.timestamp = timestamp;
    s.data = data;
    QCOMPARE(bool(s), valid);
}

// Each row gives a source format, a target format, input bytes, the expected output, and a warning
// that must be logged (empty when none is expected).
void TestAudioBufferManager::conversion_data()
{
    QTest::addColumn<QAudioFormat>("from");
    QTest::addColumn<QAudioFormat>("to");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("warning");

    // F1, F2 and I2 are float mono, float stereo and int16 stereo, all at 48 kHz; the 16 kHz row's
    // tripling shows kMono16 is int16 mono at 48 kHz.
    const auto F1 = fmt(QAudioFormat::Float, 1, 48000);
    const auto F2 = fmt(QAudioFormat::Float, 2, 48000);
    const auto I2 = fmt(QAudioFormat::Int16, 2, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    QTest::newRow("same format untouched") << kMono16 << kMono16 << i16({1, -1, 7}) << i16({1, -1, 7}) << QString();
    // Float to int16 scales by 32767: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5,
    // which lands on 16383.
    QTest::newRow("float to int16") << F1 << kMono16 << f32({1.0f, -1.0f, 0.5f, 0.0f}) << i16({32767, -32767, 16383, 0})
                                    << QString();
    // Out-of-range floats clamp: 2.0 and inf go to 32767, -3.0 and -inf to -32767 rather than
    // -32768, and NaN goes to 0.
    QTest::newRow("float out of range clamps") << F1 << kMono16 << f32({2.0f, -3.0f, inf, -inf, nan})
                                               << i16({32767, -32767, 32767, -32767, 0}) << QString();
    // Int16 to float divides by 32768, so -32768 gives exactly -1.0 and 16384 gives 0.5.
    QTest::newRow("int16 to float") << kMono16 << F1 << i16({-32768, 16384, 0}) << f32({-1.0f, 0.5f, 0.0f}) << QString();
    // Blocks long enough for the converters' eight-wide steps and a tail.
    QTest::newRow("float to int16, a block")
        << F1 << kMono16 << f32({1.0f, -1.0f, 0.5f, 0.0f, 2.0f, -3.0f, inf, -inf, nan}).repeated(3)
        << i16({32767, -32767, 16383, 0, 32767, -32767, 32767, -32767, 0}).repeated(3) << QString();
    // 15 samples cover one eight-wide step plus a seven-sample tail; 32767 maps to 32767/32768,
    // just under 1.0, so both signs share the one divisor.
    QTest::newRow("int16 to float, a block") << kMono16 << F1 << i16({-32768, 16384, 0, 32767, -1}).repeated(3)
                                             << f32({-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}).repeated(3)
                                             << QString();
    // Three bytes hold one whole int16 sample and a stray byte; the stray byte is dropped, leaving
    // one float.
    QTest::newRow("partial sample dropped") << kMono16 << F1 << i16({16384}) + QByteArray(1, 'x') << f32({0.5f})
                                            << QString();
    // Three bytes are less than one four-byte float, so the row expects the input passed through
    // unchanged, whereas the under-one-frame row below expects an empty result.
    QTest::newRow("under one sample untouched") << F1 << kMono16 << QByteArray(3, 'x') << QByteArray(3, 'x') << QString();
    // Three stereo frames become three mono samples.
    QTest::newRow("int16 stereo to mono") << I2 << kMono16 << i16({3, 3, -3, -3, 100, -50})
                                          << i16({2, -2, 25}) << QString();
    // Each channel is weighted by one half; the expected value uses the same float expression so
    // the bytes match exactly.
    QTest::newRow("float stereo to mono") << F2 << F1 << f32({0.2f, 0.4f}) << f32({0.5f * 0.4f + 0.5f * 0.2f})
                                          << QString();
    // Each mono sample is copied into both channels.
    QTest::newRow("int16 mono to stereo") << kMono16 << I2 << i16({5, -7}) << i16({5, 5, -7, -7}) << QString();
    QTest::newRow("under one frame gives nothing") << I2 << kMono16 << i16({9}) << QByteArray() << QString();
    // 16 kHz to 48 kHz is a 1:3 step, so each of the three inputs is repeated three times, giving
    // nine outputs.
    QTest::newRow("16 kHz to 48 kHz") << fmt(QAudioFormat::Int16, 1, 16000) << kMono16 << i16({3, -3, 4})
                                      << i16({2, 2, 2, -2, -2, -2, 4, 4, 4}) << QString();
    // Channel, rate and sample-format conversion all happen in one call: three stereo float frames
    // at 44.1 kHz become three int16 mono samples.
    QTest::newRow("float stereo 44.1 kHz to int16 mono 48 kHz")
        << fmt(QAudioFormat::Float, 2, 44100) << kMono16 << f32({0.5f, 0.5f, -0.25f, -0.25f, 0.0f, 0.0f})
        << i16({16382, 16382, -8190}) << QString();
    // An Int32 source is not converted: the bytes pass through, and the warning must be logged or
    // the row fails.
    QTest::newRow("int32 unsupported") << fmt(QAudioFormat::Int32, 1, 48000) << kMono16 << QByteArray(8, '\1')
                                       << QByteArray(8, '\1')
                                       << QStringLiteral("resampleAudio unsupported sample format conversion");
    // Rates no device offers, and results too big for a block, are refused.
    const QString rateRefused = QStringLiteral("resampleAudio unsupported sample rate conversion");
    // 59 bytes is not a whole number of int16 samples.
    const QByteArray odd(59, '\x11');
    // Every refused row expects the input back unchanged plus the rateRefused warning, covering
    // extreme ratios, a 0 Hz target and a negative rate.
    QTest::newRow("2 Hz to 1.9 GHz refused") << fmt(QAudioFormat::Int16, 1, 2) << fmt(QAudioFormat::Int16, 1, 1900000000)
                                            << odd << odd << rateRefused;
    QTest::newRow("384 kHz to 0 Hz refused") << fmt(QAudioFormat::Int16, 1, 384000) << fmt(QAudioFormat::Int16, 1, 0)
                                            << i16({1, 2}) << i16({1, 2}) << rateRefused;
    QTest::newRow("negative rate refused") << fmt(QAudioFormat::Int16, 1, -48000) << kMono16 << i16({1, 2})
                                          << i16({1, 2}) << rateRefused;
    // Going from 1 Hz to 384 kHz multiplies the length by 384000: 100 samples would need
    // 76,800,000 bytes, which is over the cap, while the one sample in the next row needs 768,000
    // bytes.
    QTest::newRow("1 Hz to 384 kHz over the size cap") << fmt(QAudioFormat::Int16, 1, 1)
                                                      << fmt(QAudioFormat::Int16, 1, 384000)
                                                      << QByteArray(200, '\0') << QByteArray(200, '\0') << rateRefused;
    QTest::newRow("1 Hz to 384 kHz within the cap") << fmt(QAudioFormat::Int16, 1, 1) << fmt(QAudioFormat::Int16, 1, 384000)
                                                   << i16({8}) << i16({8}).repeated(384000) << QString();
    QTest::newRow("three channels unsupported") << fmt(QAudioFormat::Int16, 3, 48000) << kMono16 << i16({1, 2, 3})
                                                << i16({1, 2, 3})
                                                << QStringLiteral("resampleAudio unsupported channels conversion");
}

// The warning text is escaped so it matches literally. For Int16 targets, the values are compared
// as numbers first so a failure prints readable samples before the byte comparison.
void TestAudioBufferManager::conversion()
{
    QFETCH(QAudioFormat, from);
    QFETCH(QAudioFormat, to);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, expected);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    // out starts non-empty, which shows that resampleAudio replaces the target's contents instead
    // of appending to them.
    QByteArray out("stale");
    QByteArray& result = resampleAudio(in, out, from, to, false);
    // The returned reference must be out itself, not a copy.
    QCOMPARE(&result, &out);
    if (to.sampleFormat() == QAudioFormat::Int16)
        QCOMPARE(asI16(out), asI16(expected));
    QCOMPARE(out, expected);
}

// 480 samples at 48 kHz become 160 at 16 kHz, and output i must equal input 3i: every third frame
// is picked, not an average.
void TestAudioBufferManager::downsampleTakesEveryThirdFrame()
{
    QByteArray in;
    for (int i = 0; i < 480; ++i) {
        const qint16 s = qint16(i * 2); // even values survive the halving unchanged
        in.append(reinterpret_cast<const char*>(&s), 2);
    }
    QByteArray out;
    // kMono16 to 16 kHz int16 mono, so only the rate changes.
    resampleAudio(in, out, kMono16, fmt(QAudioFormat::Int16, 1, 16000), false);
    const QList<int> got = asI16(out);
    QCOMPARE(got.size(), 160);
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got[i], i * 3 * 2);
}

// Converting to the sample's own format returns its data and leaves the cache empty; a new format
// is converted once and reused afterwards.
void TestAudioBufferManager::cacheConvertsOnce()
{
    MessageCounter conversions(QStringLiteral("resampleAudio input != output"));
    Sample s(kMono16, 1234, i16({100, -100}));
    const auto F1 = fmt(QAudioFormat::Float, 1, 48000);

    const Sample same = s.getAsFormat(kMono16, true);
    QCOMPARE(same.data, s.data);
    QVERIFY(s.cache.empty());

    const Sample a = s.getAsFormat(F1, true);
    const Sample b = s.getAsFormat(F1, true);

    // Two requests for F1 but only one conversion message, so the second request was served from
    // the cache.
    QCOMPARE(conversions.count(), 1);
    QCOMPARE(s.cache.size(), size_t(1));
    // The cache key for F1 is "1.48000.4".
    QVERIFY(s.cache.count(QStringLiteral("1.48000.4")));
    QCOMPARE(a.data, b.data);
    // Same divisor as the int16-to-float rows: each value is divided by 32768.
    QCOMPARE(a.data, f32({100.0f / 32768.0f, -100.0f / 32768.0f}));
    // The converted sample keeps the original timestamp.
    QCOMPARE(a.timestamp, 1234);
    QVERIFY(sameAudioFormat(a.format, F1));

    // A copy carries the cache: the second hop reuses it.
    Sample copy = s;
    QCOMPARE(copy.cache.size(), size_t(1));
}

// A failed conversion is cached too. The first call warns and returns the original bytes labelled
// Int16, and failOnWarning then fails the case on any further warning, which shows the second call
// read the cache.
void TestAudioBufferManager::cacheKeepsUnsupportedResult()
{
    Sample s(fmt(QAudioFormat::Int32, 1, 48000), 77, QByteArray(8, '\2'));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unsupported sample format conversion"));
    const Sample first = s.getAsFormat(kMono16, false);
    QTest::failOnWarning(QRegularExpression("unsupported"));
    const Sample second = s.getAsFormat(kMono16, false);
    QCOMPARE(first.format.sampleFormat(), QAudioFormat::Int16);
    QCOMPARE(first.data, QByteArray(8, '\2'));
    QCOMPARE(second.data, first.data);
    QCOMPARE(s.cache.size(), size_t(1));
}

// Changing the data drops the cached conversion: 16384, -32768 and 8192 convert to 0.5, -1.0 and
// 0.25 in turn, never to a stale result.
void TestAudioBufferManager::replacedDataDropsCache()
{
    const auto F1 = fmt(QAudioFormat::Float, 1, 48000);
    Sample s(kMono16, 1, i16({16384}));
    QCOMPARE(s.getAsFormat(F1, false).data, f32({0.5f}));

    s.data = i16({-32768});
    QCOMPARE(s.getAsFormat(F1, false).data, f32({-1.0f}));

    // Writing into the bytes in place counts as a replacement too.
    const qint16 quarter = 8192;
    memcpy(s.data.data(), &quarter, 2);
    QCOMPARE(s.getAsFormat(F1, false).data, f32({0.25f}));
}

// At 0.1 s a kMono16 buffer holds 0.1 × 48000 × 2 = 9600 bytes, so four 2400-byte pushes fill it
// exactly. The fifth overflows and the buffer is emptied rather than trimmed, and the sixth leaves
// only its own 2400 bytes.
void TestAudioBufferManager::capacity_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("expected");
    QTest::newRow("four blocks fit") << 0.1 << 4 << 9600;
    QTest::newRow("the fifth empties it") << 0.1 << 5 << 0;
    QTest::newRow("then it fills again") << 0.1 << 6 << 2400;
    QTest::newRow("no capacity keeps nothing") << 0.0 << 1 << 0;
}

void TestAudioBufferManager::capacity()
{
    QFETCH(double, seconds);
    QFETCH(int, pushes);
    QFETCH(int, expected);
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    // With 0 seconds, setMaxBufferTime is skipped, so that row checks that an unsized buffer
    // reports 0 and keeps nothing.
    if (seconds > 0)
        buffer.setMaxBufferTime(seconds);
    QCOMPARE(buffer.getMaxBufferTime(), seconds);
    for (int i = 0; i < pushes; ++i)
        buffer.pushSample(QByteArray(2400, char(i)), AudioBufferManager::nowUs());
    QCOMPARE(buffer.bufferSize(), expected);
    // durationForBytes returns microseconds, so 9600 bytes match a bufferTime of 100000.
    QCOMPARE(buffer.bufferTime(), kMono16.durationForBytes(expected));
}

// bytes is the amount requested, with -1 meaning all. Per the rows, an exact request over the 40
// bytes held gives an invalid sample, an inexact one gives all 40, and a 10-byte read from the end
// starts at offset 30.
void TestAudioBufferManager::getSample_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("fromEnd");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size"); // -1: invalid
    QTest::newRow("more than held, inexact") << qint64(100) << false << false << 0 << 40;
    QTest::newRow("more than held, exact") << qint64(100) << true << false << 0 << -1;
    QTest::newRow("all, inexact") << qint64(-1) << false << false << 0 << 40;
    QTest::newRow("all, exact") << qint64(-1) << true << false << 0 << 40;
    QTest::newRow("part, exact") << qint64(10) << true << false << 0 << 10;
    QTest::newRow("part, inexact") << qint64(10) << false << false << 0 << 10;
    QTest::newRow("last part") << qint64(10) << true << true << 30 << 10;
    QTest::newRow("last, more than held") << qint64(100) << true << true << 0 << -1;
    QTest::newRow("last, all") << qint64(-1) << false << true << 0 << 40;
}

void TestAudioBufferManager::getSample()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, exact);
    QFETCH(bool, fromEnd);
    QFETCH(int, offset);
    QFETCH(int, size);
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(0.1);
    QByteArray held;
    for (int i = 0; i < 40; ++i)
        held.append(char(i));
    // A fixed t0 lets the timestamp of a read from the head be compared exactly.
    const qint64 t0 = 1'000'000'000;
    buffer.pushSample(held, t0);

    const Sample s = fromEnd ? buffer.getLastSamples(bytes, exact) : buffer.getSample(bytes, exact);
    QVERIFY(sameAudioFormat(s.format, kMono16));
    if (size < 0) {
        QVERIFY(!s);
    } else {
        QVERIFY(bool(s));
        QCOMPARE(s.data, held.mid(offset, size));
        // Reads from the end are stamped back from endTimestamp by the duration of the bytes
        // returned; reads from the head keep the push time.
        QCOMPARE(s.timestamp, fromEnd ? buffer.endTimestamp() - kMono16.durationForBytes(size) : t0);
    }
    QCOMPARE(buffer.bufferSize(), 40); // reading leaves the bytes
}

// Popping an empty buffer, exact or not, gives an invalid sample and leaves both timestamps
// unchanged.
void TestAudioBufferManager::popOnEmptyChangesNothing()
{
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(0.1);
    const qint64 start = buffer.startTimestamp();
    const qint64 end = buffer.endTimestamp();
    QVERIFY(!buffer.popSample(-1, true));
    QVERIFY(!buffer.popSample(-1, false));
    QCOMPARE(buffer.startTimestamp(), start);
    QCOMPARE(buffer.endTimestamp(), end);
}

void TestAudioBufferManager::timestampsFollowPushesAndCommits()
{
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(0.1);
    const qint64 t0 = 5'000'000'000;
    // 960 bytes of kMono16 are 480 samples, so the two pushes span 20000 us.
    buffer.pushSample(QByteArray(960, 'a'), t0); // 10 ms
    buffer.pushSample(QByteArray(960, 'b'), t0 + 10'000);
    QCOMPARE(buffer.startTimestamp(), t0);
    QCOMPARE(buffer.endTimestamp(), t0 + 20'000);

    // Committing 480 bytes drops 240 samples, moving the start forward by 5000 us, while the end
    // stays put.
    buffer.commitSample(480);
    QCOMPARE(buffer.startTimestamp(), t0 + 5'000);
    QCOMPARE(buffer.endTimestamp(), t0 + 20'000);
    QCOMPARE(buffer.bufferTime(), 15'000);

    // The pop takes the 480 remaining 'a' bytes and 480 'b' bytes, stamped at the old start, and
    // moves the start forward a further 10 ms.
    const Sample popped = buffer.popSample(960, true);
    QCOMPARE(popped.timestamp, t0 + 5'000);
    QCOMPARE(popped.data, QByteArray(480, 'a') + QByteArray(480, 'b'));
    QCOMPARE(buffer.startTimestamp(), t0 + 15'000);
    QCOMPARE(buffer.bufferSize(), 480);
}

// A sample in another format is refused with a warning and adds nothing; a default sample is
// dropped silently; a matching sample is taken.
void TestAudioBufferManager::pushOfOtherFormatIsRefused()
{
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(0.1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^pushSample invalid formats! "));
    buffer.pushSample(Sample(fmt(QAudioFormat::Float, 1, 48000), 10, QByteArray(8, 'x')));
    QCOMPARE(buffer.bufferSize(), 0);
    buffer.pushSample(Sample()); // invalid: ignored without a word
    buffer.pushSample(Sample(kMono16, 10, QByteArray(8, 'x')));
    QCOMPARE(buffer.bufferSize(), 8);
}

// The producer pushes 2000 blocks of 96 bytes, 192000 bytes in all, far under the 960000 bytes
// that 10 s holds, so nothing is dropped. Bytes follow a counter mod 251, so a lost, doubled or
// swapped block shows up as a mismatched byte.
void TestAudioBufferManager::producerAndConsumerThreads()
{
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(10.0);
    constexpr int kBlocks = 2000;
    constexpr int kBlock = 96;

    QThread* producer = QThread::create([&buffer] {
        for (int b = 0; b < kBlocks; ++b) {
            QByteArray block(kBlock, Qt::Uninitialized);
            for (int i = 0; i < kBlock; ++i)
                block[i] = char((b * kBlock + i) % 251);
            buffer.pushSample(block, AudioBufferManager::nowUs());
        }
    });
    QByteArray received;
    producer->start();
    // The loop ends on the byte count rather than on the producer finishing, so every pushed byte
    // must arrive.
    while (received.size() < kBlocks * kBlock) {
        const Sample s = buffer.popSample(-1, true);
        if (s)
            received.append(s.data);
        else
            QThread::yieldCurrentThread();
        (void)buffer.bufferTime();
    }
    // The thread must have finished before the QThread object is deleted.
    producer->wait();
    delete producer;
    QCOMPARE(received.size(), kBlocks * kBlock);
    for (int i = 0; i < received.size(); ++i) {
        if (received[i] != char(i % 251))
            QFAIL(qPrintable(QStringLiteral("byte %1 out of order").arg(i)));
    }
}

void TestAudioBufferManager::reopenWhileConsumerReads()
{
    // A stream reopened in another format sets the buffer's format on its own
    // thread while the consumer goes on reading: every block read carries the
    // format its bytes were pushed in.
    const QAudioFormat kStereoFloat = fmt(QAudioFormat::Float, 2, 48000);
    AudioBufferManager buffer;
    buffer.setFormat(QAudioDevice(), kMono16);
    buffer.setMaxBufferTime(1.0);
    constexpr int kReopens = 500;
    // finished is atomic because the consumer polls it while the stream thread sets it; read and
    // problem are written only by the consumer and read after the joins.
    std::atomic<bool> finished{false};
    int read = 0;
    QString problem;
    // Both sides on standard threads: ThreadSanitizer's suppressions of Qt's
    // own races hide every report with a frame of Qt's in it, and the test
    // function runs under Qt's.
    std::thread stream([&] {
        for (int r = 0; r < kReopens; ++r) {
            const bool mono = r % 2 == 0;
            buffer.setFormat(QAudioDevice(), mono ? kMono16 : kStereoFloat);
            buffer.setMaxBufferTime(1.0);
            // A mono block is 96 bytes of 'm' and a stereo float block is 384 bytes of 's', each
            // 48 frames (1 ms), so each byte's letter shows the format it was pushed in.
            buffer.pushSample(QByteArray(mono ? 96 : 384, mono ? 'm' : 's'), AudioBufferManager::nowUs());
        }
        finished = true;
    });
    std::thread consumer([&] {
        // After finished, the loop continues until the buffer is empty so the last blocks are
        // still checked, and it stops at the first problem.
        while (problem.isEmpty() && (!finished || buffer.bufferSize() > 0)) {
            const Sample s = buffer.popSample(-1, true);
            (void)buffer.getMaxBufferTime();
            (void)buffer.format();
            if (!s) {
                std::this_thread::yield();
                continue;
            }
            ++read;
            // Each block popped must carry one of the two formats set, and every byte must be that
            // format's letter.
            const bool mono = sameAudioFormat(s.format, kMono16);
            if (!mono && !sameAudioFormat(s.format, kStereoFloat))
                problem = QStringLiteral("block %1 in a format never set").arg(read);
            else if (s.data.count(mono ? 'm' : 's') != s.data.size())
                problem = QStringLiteral("block %1 holds bytes of the other format").arg(read);
        }
    });
    // The consumer may stop early on a problem while the stream thread is still running, so both
    // joins happen before problem is read.
    consumer.join();
    stream.join();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(read > 0);
}

// The .moc include supplies the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestAudioBufferManager)
#include "tst_AudioBufferManager.moc"
