#pragma once

#include "SettingsMapStream.h"

#include <QSettings>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A settings file format whose disk writes a test can hold: it holds them,
// lets a writer run into one and checks what goes on meanwhile. Point the
// format's user scope at a private folder with QSettings::setPath first.
class HeldSettingsWrites {
public:
    // Registered on first use.
    static QSettings::Format format()
    {
        static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("held"), &read, &write);
        return registered;
    }
    static void hold()
    {
        std::lock_guard lock(state().mutex);
        state().holding = true;
    }
    static void release()
    {
        {
            std::lock_guard lock(state().mutex);
            state().holding = false;
        }
        state().changed.notify_all();
    }
    // Whether a writer is (or, within `ms`, gets) held at the disk.
    static bool waitForHeldWriter(int ms)
    {
        std::unique_lock lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return state().held > 0; });
    }
    static int heldWriters()
    {
        std::lock_guard lock(state().mutex);
        return state().held;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        int held = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static bool read(QIODevice& device, QSettings::SettingsMap& map) { return readSettingsMap(device, map); }
    static bool write(QIODevice& device, const QSettings::SettingsMap& map)
    {
        {
            std::unique_lock lock(state().mutex);
            ++state().held;
            state().changed.notify_all();
            state().changed.wait(lock, [] { return !state().holding; });
            --state().held;
        }
        return writeSettingsMap(device, map);
    }
};
