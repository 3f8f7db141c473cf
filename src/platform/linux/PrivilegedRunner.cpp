/*
 * Runs the installed root helper through pkexec. createAuthorization only checks that pkexec is
 * executable and that the helper is executable and root-owned, then hands out a token. run
 * executes nothing but that helper path. It uses a minimal environment: a fixed PATH plus the
 * display and session-bus variables the polkit agent needs. pkexec's outcome is then translated by
 * fromPkexec.
 */
#include "platform/linux/PrivilegedRunner.h"

#include <QDebug>
#include <QFileInfo>

namespace platform::lnx {

PrivilegedRunner::PrivilegedRunner()
    : _pkexec(QStringLiteral("/usr/bin/pkexec"))
    , _helper(QStringLiteral(TESSARY_HELPER_PATH))
{
}

QString PrivilegedRunner::helperPath() const
{
    return _helper;
}

std::unique_ptr<platform::PrivilegedRunner::Authorization> PrivilegedRunner::createAuthorization()
{
    if (!QFileInfo(_pkexec).isExecutable()) {
        qWarning().noquote() << _pkexec << "not found: privileged installation unavailable";
        return nullptr;
    }
    const QFileInfo helper(_helper);
    if (!helper.isExecutable() || helper.ownerId() != 0) {
        qWarning().noquote() << _helper << "is not installed root-owned: privileged installation unavailable";
        return nullptr;
    }
    return std::make_unique<Authorization>();
}

platform::PrivilegedRunner::Result PrivilegedRunner::run(Authorization&, const QString& program,
                                                         const QStringList& args, const OutputSink& onStdout)
{
    // The token itself is not consulted; this path comparison is what limits the program run with
    // privileges. Any other program gets a default-constructed Result.
    if (program != _helper) {
        qWarning().noquote() << "Refusing to run" << program << "with privileges";
        return {};
    }
    // Starts from an empty environment, so only PATH and the copied session variables reach
    // pkexec.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // The agent finds the session through these.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (system.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), system.value(QLatin1String(name)));
    }
    return fromPkexec(runProcess(_pkexec, QStringList{program} + args, env, onStdout, timeoutMs()));
}

platform::PrivilegedRunner::Result PrivilegedRunner::fromPkexec(Result result)
{
    // Example: a dismissed dialog exits with 126 and comes back with ran set to false.
    // ExtensionManager reports that case as administrator rights not given, not as a helper
    // failure.
    if (result.ran && !result.signalled && (result.exitCode == 126 || result.exitCode == 127)) {
        qWarning() << "pkexec refused the run:" << (result.exitCode == 126 ? "dismissed" : "not authorised or no agent");
        result.ran = false;
    }
    return result;
}

} // namespace platform::lnx
