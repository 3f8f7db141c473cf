#pragma once

#include <QString>

// Qt aborts when it finds no display, telling the user to reinstall: this says
// what is missing instead, and leaves with a code of its own.
class DisplayCheck final {
public:
    // The exit code without a display to open.
    static constexpr int kExitCode = 2;

    // What the platform needs to open a display, as Qt reads it: the -platform
    // option, else QT_QPA_PLATFORM, else Qt's default (X11 or Wayland). Empty
    // when nothing is missing.
    static QString missing(int argc, char** argv);
    // Says so on the standard error and exits with kExitCode.
    [[noreturn]] static void exit(const QString& problem);
    // While on (the application object is made), a fatal message is the
    // platform failing to open its display (DISPLAY names no server, say).
    static void guard(bool on);
};
