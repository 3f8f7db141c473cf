/*
 * Tests a pool that hands out a fixed number of frame buffers of one size. acquire gives a frame
 * until the limit is reached and a null pointer after that. A buffer counts as outstanding until
 * the last pointer to it is released, and then it goes back to the pool. A reused buffer comes
 * back with the pool's geometry and format, a frame may outlive its pool, and threads acquiring
 * and releasing at once leave nothing held.
 */
#include "platform/FramePool.h"

#include <QTest>

#include <thread>
#include <vector>

using platform::FramePool;
using platform::VideoFramePtr;

class tst_FramePool : public QObject {
    Q_OBJECT
private slots:
    void limitAndReturn();
    void buffersAreReused();
    void bufferOutlivesPool();
    void concurrentAcquireRelease();
};

void tst_FramePool::limitAndReturn()
{
    FramePool pool(64, 32, 2);
    VideoFramePtr a = pool.acquire();
    VideoFramePtr b = pool.acquire();
    QVERIFY(a && b);
    QCOMPARE(a->width, 64);
    QCOMPARE(a->height, 32);
    QCOMPARE(a->bytesPerRow, 256);
    QCOMPARE(a->bytes.size(), size_t(256 * 32));
    QCOMPARE(pool.outstanding(), 2);
    // Both buffers are held, so a third acquire gets a null pointer instead of a new allocation.
    QVERIFY(!pool.acquire());

    VideoFramePtr copy = a;
    a.reset();
    QCOMPARE(pool.outstanding(), 2); // still held through the copy
    copy.reset();
    QCOMPARE(pool.outstanding(), 1);
    QVERIFY(pool.acquire()); // temporary, returned at once
    QCOMPARE(pool.outstanding(), 1);
}

void tst_FramePool::buffersAreReused()
{
    FramePool pool(16, 16, 1);
    const std::uint8_t* storage = nullptr;
    {
        VideoFramePtr f = pool.acquire();
        storage = f->bytes.data();
        // a user that re-labels a buffer gets it back with the pool's geometry
        f->width = 3;
        f->format = platform::PixelFormat::RGBA;
    }
    VideoFramePtr again = pool.acquire();
    // The same storage address shows the buffer came back, not a fresh allocation.
    QCOMPARE(again->bytes.data(), storage);
    QCOMPARE(again->width, 16);
    QCOMPARE(again->format, platform::PixelFormat::BGRA);
}

void tst_FramePool::bufferOutlivesPool()
{
    VideoFramePtr kept;
    {
        FramePool pool(8, 8, 1);
        kept = pool.acquire();
    }
    QVERIFY(kept);
    kept.reset(); // freed, not returned to a pool that is gone
}

void tst_FramePool::concurrentAcquireRelease()
{
    FramePool pool(32, 8, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads share three buffers, so some acquires find the pool empty and get null. The
        // check skips the write then.
        threads.emplace_back([&pool] {
            for (int i = 0; i < 2000; ++i) {
                VideoFramePtr f = pool.acquire();
                if (f)
                    f->bytes[0] = std::uint8_t(i);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Each frame is dropped at the end of its loop pass, so once the threads are joined no buffer
    // may still count as held.
    QCOMPARE(pool.outstanding(), 0);
}

QTEST_GUILESS_MAIN(tst_FramePool)
#include "tst_FramePool.moc"
