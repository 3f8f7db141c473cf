/*
 * Tests SinkQueue, a frame queue bounded by its constructor argument. It checks that null frames
 * and frames beyond capacity are refused and that the onEnqueue callback fires once per accepted
 * frame. close() must drop what the queue held and refuse later enqueue and dequeue. waitDequeue
 * must return a frame enqueued from another thread, and return nothing after its timeout on an
 * empty queue.
 */
#include "platform/SinkQueue.h"

#include <QTest>

#include <atomic>
#include <thread>

using platform::SinkQueue;
using platform::VideoFrame;

class tst_SinkQueue : public QObject {
    Q_OBJECT
private slots:
    void boundedAndClosed();
    void waitDequeueWakesAndTimesOut();
};

void tst_SinkQueue::boundedAndClosed()
{
    SinkQueue queue(2);
    int notified = 0;
    queue.setOnEnqueue([&] { ++notified; });
    // A null frame is refused and does not fire the callback.
    QVERIFY(!queue.enqueue(nullptr));
    auto a = VideoFrame::create(2, 2);
    QVERIFY(queue.enqueue(a));
    QVERIFY(queue.enqueue(VideoFrame::create(2, 2)));
    QVERIFY(!queue.enqueue(VideoFrame::create(2, 2))); // full
    // Only the two accepted frames fired the callback; the refused third did not.
    QCOMPARE(notified, 2);
    QCOMPARE(queue.dequeue(), a);
    queue.close();
    QCOMPARE(queue.count(), 0); // closing lets go of what it held
    QVERIFY(!queue.enqueue(VideoFrame::create(2, 2)));
    QVERIFY(!queue.dequeue());
}

void tst_SinkQueue::waitDequeueWakesAndTimesOut()
{
    SinkQueue queue(1);
    // An empty queue makes waitDequeue return nothing once its wait runs out.
    QVERIFY(!queue.waitDequeue(10));
    std::atomic<bool> got{false};
    // The consumer may begin waiting before or after the main thread's enqueue. Either way it must
    // receive the frame within 5000.
    std::thread consumer([&] { got = bool(queue.waitDequeue(5000)); });
    QVERIFY(queue.enqueue(VideoFrame::create(2, 2)));
    consumer.join();
    QVERIFY(got);
}

QTEST_GUILESS_MAIN(tst_SinkQueue)
#include "tst_SinkQueue.moc"
