#pragma once

// The private PulseAudio daemon that scripts/test.sh starts for the tests
// labelled "audio". Tests talk to it only when the run marked it, so running
// a test binary by hand never touches the user's own sound server.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pulse_fixture {

// True when the test daemon answers; points every client of this process
// (Qt Multimedia, libpulse, pactl) at it. Call before anything opens audio.
inline bool available()
{
    const QByteArray server = qgetenv("TESSARY_TEST_PULSE_SERVER");
    if (server.isEmpty())
        return false;
    qputenv("PULSE_SERVER", server);
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QString pactl(const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    const bool done = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The module's index, or -1.
inline int loadModule(const QStringList& args)
{
    bool ok = false;
    const QString out = pactl(QStringList{QStringLiteral("load-module")} + args, &ok);
    return ok ? out.toInt() : -1;
}

inline void unloadModule(int index)
{
    if (index >= 0)
        pactl({QStringLiteral("unload-module"), QString::number(index)});
}

// The PulseAudio index of a sink or source by its name, or -1.
inline int deviceIndex(const QString& kind, const QString& name)
{
    const QStringList lines = pactl({QStringLiteral("list"), QStringLiteral("short"), kind}).split('\n');
    for (const QString& line : lines) {
        const QStringList cols = line.split('\t');
        if (cols.size() > 1 && cols[1] == name)
            return cols[0].toInt();
    }
    return -1;
}

// A module argument that sets a device's description, quoted for pactl.
inline QString described(const QString& key, const QString& description)
{
    return QStringLiteral("%1='device.description=\"%2\"'").arg(key, description);
}

} // namespace pulse_fixture
