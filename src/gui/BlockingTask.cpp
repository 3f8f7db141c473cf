#include "gui/BlockingTask.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>

bool BlockingTask::run(QWidget* window, const std::function<bool()>& work)
{
    if (!work)
        return false;
    const QPointer<QWidget> guard(window);
    const bool wasEnabled = window && window->isEnabled();
    if (window)
        window->setEnabled(false);

    std::atomic<bool> result{false};
    // A QThread, not a bare thread: the work may use QProcess, which needs
    // the thread's event dispatcher.
    std::unique_ptr<QThread> thread(QThread::create([&result, &work] { result = work(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    // exec returns at once while the application quits: then wait here.
    thread->wait();

    if (guard && wasEnabled)
        guard->setEnabled(true);
    return result;
}
