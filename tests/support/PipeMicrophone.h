#pragma once

// The camera's microphone on the private sound server (PulseFixture.h): a pipe
// source described as the product's microphone, which the test plays into
// through a fifo.
#include "HangGuard.h"
#include "PulseFixture.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QString>
#include <QTest>

#include <functional>

class PipeMicrophone {
public:
    static QString description() { return QStringLiteral("Tessary Camera Microphone"); }

    // Loads the source `sourceName` reading `fifo`; `feed` then opens the
    // fifo's writing end (true when it did). True once Qt lists the input;
    // true at once when already plugged.
    bool plug(const QString& sourceName, const QString& fifo, const std::function<bool()>& feed)
    {
        if (_module >= 0)
            return true;
        _module = pulse_fixture::loadModule({"module-pipe-source", "source_name=" + sourceName, "file=" + fifo,
                                             "format=s16le", "rate=48000", "channels=1",
                                             pulse_fixture::described("source_properties", description())});
        if (_module < 0 || !feed())
            return false;
        return waitListed(true);
    }

    // Unloads the source (stop feeding it first) and waits until Qt's sound
    // server thread has taken the removal in.
    void unplug()
    {
        if (_module < 0)
            return;
        pulse_fixture::unloadModule(_module);
        _module = -1;
        waitListed(false);
    }

private:
    static bool waitListed(bool listed)
    {
        QElapsedTimer waited;
        waited.start();
        while (isListed() != listed && waited.elapsed() < kHangGuardMs)
            QTest::qWait(20);
        return isListed() == listed;
    }

    static bool isListed()
    {
        for (const QAudioDevice& d : QMediaDevices::audioInputs())
            if (d.description() == description())
                return true;
        return false;
    }

    int _module = -1;
};
