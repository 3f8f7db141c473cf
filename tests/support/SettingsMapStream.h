#pragma once

#include <QDataStream>
#include <QIODevice>
#include <QSettings>

// The file body of the test-only settings formats: the map as a QDataStream.
inline bool readSettingsMap(QIODevice& device, QSettings::SettingsMap& map)
{
    if (device.atEnd())
        return true;
    QDataStream in(&device);
    in >> map;
    return in.status() == QDataStream::Ok;
}

inline bool writeSettingsMap(QIODevice& device, const QSettings::SettingsMap& map)
{
    QDataStream out(&device);
    out << map;
    return out.status() == QDataStream::Ok;
}
