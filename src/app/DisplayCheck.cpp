/*
 * Works out, before the application object exists, whether a desktop platform has any display to
 * open. While guarding, a fatal Qt message is turned into a readable exit with kExitCode; every
 * other message is passed on to the handler that was installed before. exit writes its text to
 * standard error and ends the process through _Exit, so no destructors or atexit handlers run.
 */
#include "app/DisplayCheck.h"

#include "core/Version.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Atomic because a Qt message handler may be called from any thread.
std::atomic<bool> g_guarding{false};
QtMessageHandler g_beforeGuard = nullptr;

void startGuard(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type == QtFatalMsg && g_guarding) {
        const QString display = qEnvironmentVariable("DISPLAY");
        DisplayCheck::exit(display.isEmpty() ? QStringLiteral("the platform plugin could not start")
                                             : QStringLiteral("DISPLAY=%1 could not be opened").arg(display));
    }
    if (g_beforeGuard)
        g_beforeGuard(type, context, msg);
}

} // namespace

QString DisplayCheck::missing(int argc, char** argv)
{
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // The bound i + 1 < argc keeps argv[i + 1] valid. The last "-platform" wins and overrides
    // QT_QPA_PLATFORM.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0)
            platform = QString::fromLocal8Bit(argv[i + 1]);
    // Only the first platform of a list counts, without its options: "xcb:foo" and "xcb;wayland"
    // both give "xcb".
    const QString name = platform.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0).trimmed();
    const bool desktop = name.isEmpty() || name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"));
    // Non-desktop platforms such as offscreen never need a display, so they report nothing
    // missing.
    if (!desktop || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
}

void DisplayCheck::exit(const QString& problem)
{
    const QByteArray text = QStringLiteral("%1 needs a graphical session: no display could be opened (%2).\n"
                                           "Start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to "
                                           "run it without one.\n")
                                .arg(QString::fromLatin1(core::kAppName), problem)
                                .toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    std::_Exit(kExitCode);
}

void DisplayCheck::guard(bool on)
{
    // The handler is installed only on the first switch to on. Switching off leaves it installed;
    // it then only forwards messages.
    if (on && !g_guarding)
        g_beforeGuard = qInstallMessageHandler(&startGuard);
    g_guarding = on;
}
