#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Counts the log messages that contain a text while it lives (any thread).
// Counters may be nested; other debug messages are swallowed, the rest go on
// to the previous handler.
class MessageCounter {
public:
    explicit MessageCounter(QString text)
        : _text(std::move(text))
    {
        QMutexLocker lock(&mutex());
        if (counters().isEmpty())
            previous() = qInstallMessageHandler(&MessageCounter::handle);
        counters().append(this);
    }
    ~MessageCounter()
    {
        QMutexLocker lock(&mutex());
        counters().removeOne(this);
        if (counters().isEmpty())
            qInstallMessageHandler(previous());
    }
    int count() const { return _count.loadRelaxed(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        bool counted = false;
        {
            QMutexLocker lock(&mutex());
            for (MessageCounter* c : std::as_const(counters()))
                if (message.contains(c->_text)) {
                    c->_count.fetchAndAddRelaxed(1);
                    counted = true;
                }
        }
        if (!counted && type != QtDebugMsg && previous())
            previous()(type, context, message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<MessageCounter*>& counters()
    {
        static QList<MessageCounter*> list;
        return list;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    const QString _text;
    QAtomicInt _count;
};
