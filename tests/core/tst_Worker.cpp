/*
 * Exercises Worker, a QThread that runs submitted functions with a target object as their
 * argument. Each test makes one with Worker::create and drives it from one or more threads through
 * runFunctionAsync, runFunctionSync or runFunctionSyncEx, then checks what ran, on which thread
 * and in what order. Gate lets a task block inside the worker, so a test can hold the worker busy
 * while it submits more work or shuts the worker down. The cases cover the pending limit, nested
 * and cross-thread submission, per-submitter order, shutdown with queued and waiting work, and the
 * target's own events while jobs keep arriving.
 */
#include "HangGuard.h"

#include "core/Worker.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Blocks the worker until released, so tests control what is "running".
struct Gate {
    // Released once by each gate task as it starts, so the test can wait until the worker is
    // really inside it.
    QSemaphore entered;
    // Acquired by the running gate task; the test releases it once to let that task return.
    QSemaphore release;
    // The returned function captures this, so the Gate must outlive every task it hands out; each
    // test keeps it on its stack until the worker has run past the task.
    std::function<void(QObject*)> task()
    {
        return [this](QObject*) {
            entered.release();
            release.acquire();
        };
    }
};

} // namespace

class tst_Worker : public QObject {
    Q_OBJECT
private slots:
    void pendingLimit_data();
    void pendingLimit();
    void syncBypassesLimit();
    void syncFromOwnThreadRunsAtOnce();
    void ordersPerThreadAndNeverOverlaps();
    void ownThreadSubmissionDoesNotBlockOthers();
    void shutdownFinishesRunningDropsRestReleasesWaiters();
    void shutdownIdleWorkerAndSubmitAfter();
    void syncExReportsWhetherTheFunctionRan();
    void targetTimersRunOnWorkerThread();
    void eventsRunBetweenJobsOfABusyProducer_data();
    void eventsRunBetweenJobsOfABusyProducer();
};

void tst_Worker::pendingLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("submissions");
    QTest::addColumn<int>("accepted");

    // One task is running (blocked) when the submissions are made; it counts.
    QTest::newRow("no limit (-1)") << -1 << 5 << 5;
    // Zero is accepted as no limit as well, the same as a negative value.
    QTest::newRow("no limit (0)") << 0 << 5 << 5;
    // The blocked task takes the only place, so all three submissions are refused.
    QTest::newRow("limit 1: the running task fills it") << 1 << 3 << 0;
    // Blocked task plus one queued job fill the two places, so of three submissions only the first
    // is accepted.
    QTest::newRow("limit 2: one more") << 2 << 3 << 1;
}

void tst_Worker::pendingLimit()
{
    QFETCH(int, limit);
    QFETCH(int, submissions);
    QFETCH(int, accepted);

    QObject target;
    auto worker = Worker::create(&target, true);
    worker->setMaxAsyncQueueSize(limit);

    Gate gate;
    QVERIFY(worker->runFunctionAsync(gate.task()));
    // Waits up to five seconds until the gate task is running, so the submissions below find it
    // occupying a place rather than still pending.
    QVERIFY(gate.entered.tryAcquire(1, 5000));

    QAtomicInt ran;
    int acceptedCount = 0;
    for (int i = 0; i < submissions; ++i)
        acceptedCount += worker->runFunctionAsync([&ran](QObject*) { ran.ref(); }) ? 1 : 0;
    QCOMPARE(acceptedCount, accepted);

    gate.release.release();
    // The synchronous no-op returns only after the worker has reached it, by which point every
    // accepted job before it has run.
    worker->runFunctionSync([](QObject*) {});
    QCOMPARE(ran.loadRelaxed(), accepted);

    // Once the queue has drained, the limit admits new work again.
    QVERIFY(worker->runFunctionAsync([&ran](QObject*) { ran.ref(); }));
    worker->runFunctionSync([](QObject*) {});
    QCOMPARE(ran.loadRelaxed(), accepted + 1);
}

void tst_Worker::syncBypassesLimit()
{
    QObject target;
    auto worker = Worker::create(&target, true);
    worker->setMaxAsyncQueueSize(1);

    Gate gate;
    QVERIFY(worker->runFunctionAsync(gate.task()));
    QVERIFY(gate.entered.tryAcquire(1, 5000));
    // The one place is held by the running gate task, so asynchronous work is refused.
    QVERIFY(!worker->runFunctionAsync([](QObject*) {}));

    std::atomic<bool> syncRan{false};
    // Run from another thread because the call blocks until the worker is free, which happens only
    // once the gate is released below; it is taken despite the limit of 1.
    std::thread caller([&] { worker->runFunctionSync([&](QObject*) { syncRan = true; }); });
    gate.release.release();
    caller.join();
    QVERIFY(syncRan);
}

void tst_Worker::syncFromOwnThreadRunsAtOnce()
{
    QObject target;
    auto worker = Worker::create(&target, true);
    std::atomic<bool> innerRan{false};
    std::atomic<bool> innerBeforeOuterEnds{false};
    worker->runFunctionSync([&](QObject*) {
        // The worker is busy with the outer task, so this nested call cannot wait for it: it must
        // run the function directly, or the call would deadlock.
        worker->runFunctionSync([&](QObject*) { innerRan = true; });
        // Read while the outer task is still running, to show the inner one ran before it ended.
        innerBeforeOuterEnds = innerRan.load();
    });
    QVERIFY(innerRan);
    QVERIFY(innerBeforeOuterEnds);
}

void tst_Worker::ordersPerThreadAndNeverOverlaps()
{
    QObject target;
    auto worker = Worker::create(&target, true);

    QMutex logMutex;
    QList<QPair<int, int>> log;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    // Tasks compare their current thread with this pointer, and their argument with the target.
    QThread* workerThread = worker.data();
    std::atomic<bool> wrongThread{false};

    auto submitter = [&](int id) {
        for (int i = 0; i < 200; ++i) {
            auto task = [&, id, i](QObject* object) {
                // active counts tasks inside this body; any value above 1 means two ran at once.
                if (++active > 1)
                    overlapped = true;
                if (QThread::currentThread() != workerThread || object != &target)
                    wrongThread = true;
                {
                    QMutexLocker lock(&logMutex);
                    log.append({id, i});
                }
                --active;
            };
            // Every tenth submission (i = 0, 10, ..., 190) waits synchronously, mixing both kinds
            // in one sequence whose order must hold.
            if (i % 10 == 0)
                worker->runFunctionSync(task);
            else
                QVERIFY(worker->runFunctionAsync(task));
        }
    };
    std::thread a(submitter, 0);
    std::thread b(submitter, 1);
    a.join();
    b.join();
    // Waits for asynchronous jobs still queued when both submitters have returned.
    worker->runFunctionSync([](QObject*) {});

    QVERIFY(!overlapped);
    QVERIFY(!wrongThread);
    QCOMPARE(log.size(), 400);
    int next[2] = {0, 0};
    // Each submitter's indices must come as 0, 1, 2, ... in its own order; the two streams may
    // interleave.
    for (const auto& [id, i] : log) {
        QCOMPARE(i, next[id]);
        ++next[id];
    }
}

void tst_Worker::ownThreadSubmissionDoesNotBlockOthers()
{
    // A task submitted from the worker's own thread runs at once; meanwhile
    // other threads (a camera's delivery thread, say) must still be able to submit.
    QObject target;
    auto worker = Worker::create(&target, true);
    QSemaphore otherSubmitted;
    std::atomic<bool> nestedRan{false};
    std::atomic<bool> otherGotThrough{false};
    std::thread other;
    // Blocks the test thread until the nested job below has finished, since that job runs at once
    // inside this task.
    worker->runFunctionSync([&](QObject*) {
        worker->runFunctionAsync([&](QObject*) {
            nestedRan = true;
            // Started while the worker thread is busy with this task; its asynchronous submission
            // must return without waiting for the task to end.
            other = std::thread([&] {
                worker->runFunctionAsync([](QObject*) {});
                otherSubmitted.release();
            });
            // If the other thread's submission waited for this task, this wait would time out
            // after five seconds and leave otherGotThrough false.
            otherGotThrough = otherSubmitted.tryAcquire(1, 5000);
        });
    });
    // Joined only after the synchronous call, because the thread is started inside the task and
    // must not be destroyed while joinable.
    other.join();
    QVERIFY(nestedRan);
    QVERIFY(otherGotThrough);
}

void tst_Worker::shutdownFinishesRunningDropsRestReleasesWaiters()
{
    QObject target;
    auto worker = Worker::create(&target, true);

    Gate gate;
    std::atomic<bool> runningFinished{false};
    QVERIFY(worker->runFunctionAsync([&](QObject* o) {
        gate.task()(o);
        runningFinished = true;
    }));
    QVERIFY(gate.entered.tryAcquire(1, 5000));

    std::atomic<int> laterRan{0};
    // Queued behind the gate task; the shutdown drops it, so it never adds to laterRan.
    QVERIFY(worker->runFunctionAsync([&](QObject*) { ++laterRan; }));

    // Callers blocked on synchronous work behind the running task.
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        // Each waiter blocks in runFunctionSync behind the gate task; the shutdown must let it
        // return without running its function.
        waiters.emplace_back([&] {
            worker->runFunctionSync([&](QObject*) { ++laterRan; });
            ++returned;
        });
    }
    // Gives the waiters time to block; none may return while the gate holds the worker.
    QTest::qWait(50);
    QCOMPARE(returned.load(), 0);

    // Called from its own thread because shutdown waits for the running gate task, which only this
    // test thread can release.
    std::thread stopper([&] { worker->shutdown(); });
    // Released only once the shutdown has begun, however slowly that thread starts.
    QTRY_VERIFY(worker->interrupted());
    gate.release.release();
    stopper.join();
    for (auto& t : waiters)
        t.join();

    QVERIFY(runningFinished);
    QCOMPARE(returned.load(), 3);
    // Neither the queued job nor any of the three synchronous functions ran.
    QCOMPARE(laterRan.load(), 0);
    QVERIFY(worker->isFinished());
}

void tst_Worker::shutdownIdleWorkerAndSubmitAfter()
{
    QObject target;
    auto worker = Worker::create(&target, true);
    // A worker with nothing queued stops its thread at once.
    worker->shutdown();
    QVERIFY(worker->isFinished());

    bool ran = false;
    QVERIFY(!worker->runFunctionAsync([&](QObject*) { ran = true; }));
    // Only the behaviour after shutdown lets this synchronous call return without the worker.
    worker->runFunctionSync([&](QObject*) { ran = true; }); // returns at once
    QVERIFY(!ran);
    worker->shutdown(); // a second shutdown is harmless
}

void tst_Worker::syncExReportsWhetherTheFunctionRan()
{
    QObject target;
    auto worker = Worker::create(&target, true);
    // The function's return value comes back inside a std::optional.
    const std::optional<int> value = worker->runFunctionSyncEx<int>([](QObject*) { return 42; });
    QVERIFY(value.has_value());
    QCOMPARE(*value, 42);

    worker->shutdown();
    // After shutdown the function is not run, which shows as an empty optional rather than a
    // default value.
    const std::optional<int> after = worker->runFunctionSyncEx<int>([](QObject*) { return 7; });
    QVERIFY(!after.has_value());
}

void tst_Worker::targetTimersRunOnWorkerThread()
{
    // Made with new and deleted only after shutdown, because from here on it belongs to the worker
    // thread, as the next line checks.
    auto* target = new QObject;
    auto worker = Worker::create(target, true);
    QCOMPARE(target->thread(), worker.data());

    QSemaphore fired;
    std::atomic<QThread*> firedOn{nullptr};
    worker->runFunctionSync([&](QObject* object) {
        // Created on the worker thread with the target as parent, so that thread's event loop
        // delivers its timeout.
        auto* timer = new QTimer(object);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, object, [&] {
            firedOn = QThread::currentThread();
            fired.release();
        });
        timer->start(1);
    });
    QVERIFY(fired.tryAcquire(1, 5000));
    QCOMPARE(firedOn.load(), static_cast<QThread*>(worker.data()));

    // The timers are deleted on the thread that owns them, before that thread stops.
    worker->runFunctionSync([](QObject* object) { qDeleteAll(object->children()); });
    worker->shutdown();
    delete target;
}

void tst_Worker::eventsRunBetweenJobsOfABusyProducer_data()
{
    QTest::addColumn<bool>("timer");
    QTest::newRow("timer of the target") << true;
    QTest::newRow("queued call to the target") << false;
}

// Set up as the virtual camera sets up its worker: a limit of two pending
// jobs, its client poll a timer of the target. Frames come faster than they
// are processed: each job ends only once the next one is queued, so the
// queue never runs empty. The target's timer and queued calls must still
// come round between the jobs.
void tst_Worker::eventsRunBetweenJobsOfABusyProducer()
{
    QFETCH(bool, timer);
    constexpr int kJobMs = 10;
    constexpr int kPollMs = 5;
    constexpr int kTurns = 3;

    QObject target;
    auto worker = Worker::create(&target, true);
    worker->setMaxAsyncQueueSize(2);
    std::atomic<int> turns{0};
    std::atomic<int> submitted{0};
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};

    // self is this job's running number; the job waits until submitted exceeds it, that is until a
    // later job is queued. The stop check lets the last job end once the producer has quit.
    const auto job = [&](QObject*) {
        QThread::msleep(kJobMs);
        const int self = ++ran;
        while (submitted.load() <= self && !stop)
            QThread::msleep(1);
    };
    // Retries every millisecond while the limit of two refuses it, so the queue stays full.
    std::thread producer([&] {
        while (!stop) {
            if (worker->runFunctionAsync(job))
                ++submitted;
            else
                QThread::msleep(1);
        }
    });
    // The measurement starts only once jobs are really running.
    QTRY_VERIFY(ran.load() > 0);

    // One deadline covers every turn, so a starved event loop fails the test after kHangGuardMs
    // instead of hanging it.
    QDeadlineTimer deadline(kHangGuardMs);
    if (timer) {
        worker->runFunctionSync([&](QObject* object) {
            auto* poll = new QTimer(object);
            QObject::connect(poll, &QTimer::timeout, object, [&] { ++turns; });
            poll->start(kPollMs);
        });
        while (turns.load() < kTurns && !deadline.hasExpired())
            QThread::msleep(5);
    } else {
        // A call is posted only after the one before has run; if the deadline passes first, turns
        // stays at call, the increment makes them differ and the loop ends.
        for (int call = 0; call < kTurns && turns.load() == call; ++call) {
            QMetaObject::invokeMethod(&target, [&] { ++turns; }, Qt::QueuedConnection);
            while (turns.load() == call && !deadline.hasExpired())
                QThread::msleep(5);
        }
    }
    // Kept for the failure message: how many jobs had run by the time the turns were counted.
    const int jobsMeanwhile = ran.load();
    // Ends both the producer's loop and the wait of the job waiting for a successor.
    stop = true;
    producer.join();
    QVERIFY2(turns.load() >= kTurns, qPrintable(QStringLiteral("%1 turns in %2 jobs").arg(turns.load()).arg(jobsMeanwhile)));

    // The poll timer, made only in the timer row, is deleted on the worker thread before shutdown.
    worker->runFunctionSync([](QObject* object) { qDeleteAll(object->findChildren<QTimer*>()); });
    worker->shutdown();
}

QTEST_GUILESS_MAIN(tst_Worker)
#include "tst_Worker.moc"
