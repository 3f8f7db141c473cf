#pragma once

// The private sound server (PulseAudio, or PipeWire with pipewire-pulse)
// that scripts/test.sh starts for the tests labelled "audio". Tests talk to
// it only when the run marked it, so running a test binary by hand never
// touches the user's own sound server.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cerrno>
#include <cstdio>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Skips a test case of a test class whose `_daemon` says whether
// pulse_fixture::available() found the daemon.
#define REQUIRE_DAEMON()                                                                     \
    do {                                                                                     \
        if (!_daemon)                                                                        \
            QSKIP("no test PulseAudio daemon (scripts/test.sh starts one)");                 \
    } while (false)

// QTEST_MAIN_WRAPPER for a test that talks to the daemon, leaving without
// the exit handlers once the test object and its application are gone. Qt
// 6.4 disconnects its sound server connection from an exit handler without
// holding the connection's lock, so a message the daemon sends at that moment
// (as it does after a stream stops or a module goes) aborts a process whose
// tests all passed.
#define TESSARY_PULSE_TEST_MAIN(TestObject, ...)                                                                       \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        int status = 0;                                                                                                \
        {                                                                                                              \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                         \
            __VA_ARGS__                                                                                                \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            status = QTest::qExec(&tc, argc, argv);                                                                    \
        }                                                                                                              \
        std::fflush(nullptr);                                                                                          \
        ::_exit(status);                                                                                               \
    }

namespace pulse_fixture {

// Runs pactl and returns its output. posix_spawn rather than QProcess: the
// thread sanitizer cannot follow a fork of a process that runs threads.
inline QString pactl(const QStringList& args, bool* ok = nullptr)
{
    if (ok)
        *ok = false;
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    QList<QByteArray> words{QByteArrayLiteral("pactl")};
    for (const QString& a : args)
        words << a.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& w : words)
        argv << w.data();
    argv << nullptr;
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray output;
    char chunk[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            output.append(chunk, n);
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return {};
    if (ok)
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return QString::fromLocal8Bit(output).trimmed();
}

// True when the test daemon answers; points every client of this process
// (Qt Multimedia, libpulse, pactl) at it. Call before anything opens audio.
inline bool available()
{
    const QByteArray server = qgetenv("TESSARY_TEST_PULSE_SERVER");
    if (server.isEmpty())
        return false;
    qputenv("PULSE_SERVER", server);
    bool ok = false;
    pactl({QStringLiteral("info")}, &ok);
    return ok;
}

// Whether the test server is PipeWire's PulseAudio server, where a few
// levels and the persisted configuration differ by design.
inline bool isPipeWire()
{
    return pactl({QStringLiteral("info")}).contains(QLatin1String("PulseAudio (on PipeWire"));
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

// Unloads the devices that an interrupted test left on the daemon (every
// test device is named "tst_...").
inline void unloadLeftovers()
{
    const QStringList lines = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split('\n');
    for (const QString& line : lines) {
        const QStringList cols = line.split('\t');
        if (cols.size() > 2 && (cols[2].contains(QLatin1String("sink_name=tst_"))
                                || cols[2].contains(QLatin1String("source_name=tst_"))))
            unloadModule(cols[0].toInt());
    }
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
