/*
 * Writes and removes the XDG autostart entry that starts the running executable at login.
 * registerApp creates the autostart directory and writes the text from entryText. unregisterApp
 * treats a missing entry as already done. Failures are reported as text through the optional error
 * pointer.
 */
#include "platform/linux/LoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform::lnx {

QString LoginItems::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/TessaryControl.desktop");
}

QString LoginItems::execArgument(const QString& argument)
{
    // Any of these characters forces the argument into double quotes. An empty argument is quoted
    // too, so it still forms one field.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
    }
    QString arg;
    if (needsQuotes) {
        arg = QStringLiteral("\"");
        // Inside the quotes, only the double quote, backtick, dollar and backslash get a
        // backslash. Example: a$b becomes "a\$b", and the doubling below then turns it into
        // "a\\$b".
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += c;
        }
        arg += QLatin1Char('"');
    } else {
        arg = argument;
    }
    // Field codes: a literal percent sign is doubled.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value is a desktop-entry string too, where a backslash is itself escaped.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return arg;
}

QString LoginItems::entryText(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=TessaryControl\n"
                          "Exec=%1\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}

bool LoginItems::registerApp(QString* error)
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(entryText(QCoreApplication::applicationFilePath()).toUtf8());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool LoginItems::unregisterApp(QString* error)
{
    QFile file(entryPath());
    // A missing entry already counts as unregistered.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace platform::lnx
