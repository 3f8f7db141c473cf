#pragma once

#include <QString>
#include <QStringList>

// The application's command line: -s/--sleep MS, -b/--bundle PATH,
// -q/--quit MS and -u/--uninstall. Parsing is QCommandLineParser::process:
// an option that is not registered ends the process with the parser's error.
class CommandLine final {
public:
    explicit CommandLine(const QStringList& arguments);

    bool uninstall() const;
    // The raw values; empty when the option was not given.
    QString sleepValue() const;
    QString bundleValue() const;
    QString quitValue() const;

    // Sleeps the calling thread for the sleep value when it is a number of at
    // least 1; logs the option whenever it was given.
    void sleepIfAsked() const;
    // Starts the removal of the old copy named by the bundle value, when it is
    // one (isRemovableBundleCopy); logs the option whenever it was given.
    void removeBundleIfAsked() const;

    // A base-10 int of at least 1; 0 otherwise.
    static int positiveMs(const QString& text);

    // Whether path may be removed as an old copy of this application: an
    // absolute, canonical folder holding the executable (not a link), neither
    // the running copy nor the installed one, nor a folder around them.
    static bool isRemovableBundleCopy(const QString& path, const QString& runningDir,
                                      const QString& installedDir, const QString& executableName);

private:
    bool _uninstall = false;
    QString _sleep;
    QString _bundle;
    QString _quit;
};
