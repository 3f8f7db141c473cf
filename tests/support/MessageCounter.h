#pragma once

#include <QAtomicInt>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Counts the log messages that contain a text while it lives (any thread) and
// keeps them in arrival order; an empty text takes every message. Counters may
// be nested. Create one inside a test function or initTestCase, never before
// the test runner has installed its own handler. Debug messages are swallowed
// unless TESSARY_TEST_VERBOSE is set; the rest go on to the previous handler.
class MessageCounter {
public:
    explicit MessageCounter(QString text)
        : _text(std::move(text))
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (counters().isEmpty())
            previous() = qInstallMessageHandler(&MessageCounter::handle);
        counters().append(this);
    }
    ~MessageCounter()
    {
        std::lock_guard<std::mutex> lock(mutex());
        counters().removeOne(this);
        if (counters().isEmpty())
            qInstallMessageHandler(previous());
    }
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    int count() const { return _count.loadRelaxed(); }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return _lines;
    }
    // The messages so far; counting starts again from nothing.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        _count.storeRelaxed(0);
        QStringList out;
        out.swap(_lines);
        return out;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler next;
        {
            std::lock_guard<std::mutex> lock(mutex());
            for (MessageCounter* c : std::as_const(counters()))
                if (message.contains(c->_text)) {
                    c->_count.fetchAndAddRelaxed(1);
                    c->_lines.append(message);
                }
            next = previous();
        }
        static const bool verbose = qEnvironmentVariableIsSet("TESSARY_TEST_VERBOSE");
        if ((verbose || type != QtDebugMsg) && next)
            next(type, context, message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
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
    QStringList _lines;
};
