#include "core/Worker.h"

#include <QDebug>

QSharedPointer<Worker> Worker::create(QObject* object, bool moveSelf)
{
    return QSharedPointer<Worker>(new Worker(object, moveSelf));
}

Worker::Worker(QObject* object, bool moveSelf)
    : QThread(nullptr)
{
    if (moveSelf)
        moveToThread(this);
    _object = object;
    if (_object)
        _object->moveToThread(this);
    start(QThread::InheritPriority);

    for (;;) {
        {
            std::lock_guard lock(_mutex);
            if (_signaler)
                break;
        }
        QThread::msleep(5);
    }
    runFunctionSync([](QObject*) {});
}

Worker::~Worker()
{
    shutdown();
    dropQueued();
}

void Worker::run()
{
    Signaler signaler;
    {
        std::lock_guard lock(_mutex);
        _signaler = &signaler;
        connect(&signaler, &Signaler::signal, this, &Worker::update, Qt::AutoConnection);
    }
    exec();
    std::lock_guard lock(_mutex);
    _signaler = nullptr;
}

bool Worker::runFunctionAsync(std::function<void(QObject*)> func)
{
    if (interrupted())
        return false;
    {
        std::lock_guard lock(_mutex);
        if (_maxAsyncQueueSize >= 1 && _asyncCount >= _maxAsyncQueueSize)
            return false;
        if (!_signaler) {
            qDebug() << "dropping function due to invalid signaler!";
            return true;
        }
        ++_asyncCount;
        enqueueLocked(std::move(func), nullptr);
        if (!onOwnThread()) {
            // Queued, as the caller is on another thread than update()'s: it
            // only posts an event. Under the lock, as run() clears the
            // signaler under it before the loop's stack goes.
            emit _signaler->signal();
            return true;
        }
    }
    // Submitted from the worker's own thread: run the queue at once, as the
    // direct signal call would, but without holding the lock while tasks run.
    update();
    return true;
}

void Worker::runFunctionSync(std::function<void(QObject*)> func)
{
    if (interrupted())
        return;
    std::binary_semaphore done{0};
    bool runHere = false;
    {
        std::lock_guard lock(_mutex);
        if (!_signaler) {
            qDebug() << "dropping function due to invalid signaler!";
            return;
        }
        enqueueLocked(std::move(func), &done);
        runHere = onOwnThread();
        if (!runHere)
            emit _signaler->signal();
    }
    if (runHere)
        update();
    done.acquire();
}

bool Worker::onOwnThread() const
{
    // Where the wake-up signal would call update() directly.
    return QThread::currentThread() == thread();
}

void Worker::enqueueLocked(std::function<void(QObject*)> func, std::binary_semaphore* done)
{
    _queue.append(Task{std::move(func), done, ++_submitted});
}

void Worker::setMaxAsyncQueueSize(int max)
{
    std::lock_guard lock(_mutex);
    _maxAsyncQueueSize = max;
}

void Worker::update()
{
    // Tasks queued later come with a wake-up of their own, which the event
    // loop delivers after its timers: a queue that never runs empty must not
    // keep them waiting.
    quint64 last;
    {
        std::lock_guard lock(_mutex);
        last = _submitted;
    }
    while (!interrupted()) {
        Task task;
        {
            std::lock_guard lock(_mutex);
            if (_queue.isEmpty() || _queue.first().number > last)
                break;
            task = _queue.takeFirst();
        }
        if (task.func)
            task.func(_object);
        if (task.done) {
            task.done->release();
        } else {
            std::lock_guard lock(_mutex);
            if (_asyncCount > 0)
                --_asyncCount;
        }
    }
    if (interrupted())
        dropQueued();
}

void Worker::dropQueued()
{
    std::lock_guard lock(_mutex);
    for (const Task& task : std::as_const(_queue)) {
        if (task.done)
            task.done->release();
    }
    _queue.clear();
    _asyncCount = 0;
}

bool Worker::interrupted() const
{
    return _interrupted.load();
}

void Worker::shutdown()
{
    _interrupted.store(true);
    requestInterruption();
    quit();
    if (QThread::currentThread() == this)
        return;
    wait();
    // A wake-up posted after the loop ended is never delivered: release the
    // callers still waiting here.
    dropQueued();
}
