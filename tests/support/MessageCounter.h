#pragma once

#include <QAtomicInt>
#include <QString>
#include <QtGlobal>

// Counts the log messages that contain a text while it lives (any thread).
class MessageCounter {
public:
    explicit MessageCounter(QString text)
    {
        s_text = std::move(text);
        s_count = 0;
        s_previous = qInstallMessageHandler(&MessageCounter::handle);
    }
    ~MessageCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count.loadRelaxed(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains(s_text))
            s_count.fetchAndAddRelaxed(1);
        else if (s_previous && type != QtDebugMsg)
            s_previous(type, context, message);
    }
    static inline QString s_text;
    static inline QAtomicInt s_count;
    static inline QtMessageHandler s_previous = nullptr;
};
