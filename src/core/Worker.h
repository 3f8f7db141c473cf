#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>


// Emits the wake-up signal of a running Worker loop; lives on the loop's stack.
class Signaler : public QObject {
    Q_OBJECT
signals:
    void signal();
};

// A serial task thread for one object. The object is moved into the thread, so
// its timers and queued slots run there too; submitted functions run one after
// another, in submission order, with the object as their argument.
class Worker final : public QThread {
    Q_OBJECT
public:
    struct Task {
        std::function<void(QObject*)> func;
        std::binary_semaphore* done = nullptr; // released when run or dropped; null for asynchronous tasks
        quint64 number = 0;                    // submission order
    };

    // Returns once the worker's event loop processes work.
    static QSharedPointer<Worker> create(QObject* object, bool moveSelf);

    Worker(QObject* object, bool moveSelf);
    ~Worker() override;

    // False when refused (interruption requested or the pending limit reached).
    // True when queued, and also when no loop runs (the function is then dropped).
    bool runFunctionAsync(std::function<void(QObject*)> func);

    // Returns once the function has run or been dropped; at once after shutdown.
    void runFunctionSync(std::function<void(QObject*)> func);

    // The function's result, or nothing when it did not run.
    template <typename T>
    std::optional<T> runFunctionSyncEx(std::function<T(QObject*)> func)
    {
        if (interrupted())
            return std::nullopt;
        std::optional<T> result;
        runFunctionSync([&result, &func](QObject* object) { result = func(object); });
        return result;
    }

    // Limit on asynchronous tasks queued or running; below 1 means none.
    void setMaxAsyncQueueSize(int max);

    // Finishes the running function, drops the queued ones, releases every
    // waiting caller and ends the thread. Never waits on its own thread.
    void shutdown();
    // QThread forgets a requested interruption once the thread has finished; this does not.
    bool interrupted() const;

public slots:
    // Runs the tasks queued before it was called, then returns to the event
    // loop: timers and events of this thread get their turn between the
    // tasks of a producer that keeps the queue full.
    void update();

protected:
    void run() override;

private:
    void dropQueued();
    bool onOwnThread() const;
    void enqueueLocked(std::function<void(QObject*)> func, std::binary_semaphore* done);

    QObject* _object = nullptr;
    // Standard primitives rather than Qt's, so ThreadSanitizer sees the
    // hand-over. Never held while a task runs, so never taken twice.
    std::mutex _mutex;
    Signaler* _signaler = nullptr;
    QList<Task> _queue;
    quint64 _submitted = 0; // tasks ever queued
    int _asyncCount = 0;
    int _maxAsyncQueueSize = -1;
    std::atomic<bool> _interrupted{false};
};
