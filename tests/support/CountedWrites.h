#pragma once

#include "SettingsMapStream.h"

#include <QSettings>

#include <atomic>

// A settings file format that counts the store's writes to disk. Point the
// format's user scope at a private folder with QSettings::setPath first.
class CountedWrites {
public:
    static QSettings::Format format()
    {
        static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("counted"), &read, &write);
        return registered;
    }
    static int count() { return writes().load(); }

private:
    static std::atomic<int>& writes()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static bool read(QIODevice& device, QSettings::SettingsMap& map) { return readSettingsMap(device, map); }
    static bool write(QIODevice& device, const QSettings::SettingsMap& map)
    {
        ++writes();
        return writeSettingsMap(device, map);
    }
};
