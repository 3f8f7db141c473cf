/*
 * Checks FrameCopyProcessor against three kinds of input. Null input gives null. Frames of another
 * width or format come back as the same pointer. 1280x720 BGRA frames are copied into pooled
 * buffers with packed rows and the same timing, until every pooled buffer is held by the caller;
 * then the input comes back again.
 */
#include "media/FrameCopyProcessor.h"

#include <QTest>

using platform::PixelFormat;
using platform::VideoFrame;
using platform::VideoFramePtr;

class tst_FrameCopyProcessor : public QObject {
    Q_OBJECT
private slots:
    void passThrough_data();
    void passThrough();
    void copiesIntoPoolUntilExhausted();
};

void tst_FrameCopyProcessor::passThrough_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("format");
    // Each row differs from the copied 1280x720 BGRA case in one respect only.
    QTest::newRow("other size") << 640 << int(PixelFormat::BGRA);
    QTest::newRow("other format") << 1280 << int(PixelFormat::Other);
}

void tst_FrameCopyProcessor::passThrough()
{
    QFETCH(int, width);
    QFETCH(int, format);
    FrameCopyProcessor processor;
    QVERIFY(!processor.processBuffer(nullptr));
    auto frame = VideoFrame::create(width, 720, PixelFormat(format));
    QCOMPARE(processor.processBuffer(frame), frame);
}

void tst_FrameCopyProcessor::copiesIntoPoolUntilExhausted()
{
    FrameCopyProcessor processor;
    // Rows carry 64 bytes of padding past the pixels.
    auto input = VideoFrame::create(1280, 720, PixelFormat::BGRA, 1280 * 4 + 64); // padded rows
    // The last pixel byte of the last row shows the copy reaches the end of the picture while
    // skipping the padding.
    input->row(719)[1280 * 4 - 1] = 77;
    input->timing = {100, 90, 33};
    std::vector<VideoFramePtr> held;
    for (int i = 0; i < FrameCopyProcessor::kPoolSize; ++i) {
        VideoFramePtr out = processor.processBuffer(input);
        QVERIFY(out != input);
        QCOMPARE(out->bytesPerRow, 1280 * 4);
        QCOMPARE(int(out->row(719)[1280 * 4 - 1]), 77);
        QCOMPARE(out->timing, input->timing);
        held.push_back(out);
    }
    // No buffer free: the input goes on unchanged.
    QCOMPARE(processor.processBuffer(input), input);
    // Dropping one held output lets the next call copy again.
    held.pop_back();
    QVERIFY(processor.processBuffer(input) != input);
}

QTEST_GUILESS_MAIN(tst_FrameCopyProcessor)
#include "tst_FrameCopyProcessor.moc"
