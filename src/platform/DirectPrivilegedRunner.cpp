/*
 * Runs the helper as a plain child process, without asking for privileges. An authorization is
 * handed out only when the helper path is executable, and run starts nothing but that exact
 * helper. The install root and the optional settings reach the helper as environment variables.
 */
#include "platform/DirectPrivilegedRunner.h"

#include <QFileInfo>

namespace platform {

DirectPrivilegedRunner::DirectPrivilegedRunner(QString helperPath, std::function<QString()> installRoot)
    : _helperPath(std::move(helperPath))
    , _installRoot(std::move(installRoot))
{
}

QString DirectPrivilegedRunner::helperPath() const
{
    return _helperPath;
}

std::unique_ptr<PrivilegedRunner::Authorization> DirectPrivilegedRunner::createAuthorization()
{
    if (!QFileInfo(_helperPath).isExecutable())
        return nullptr;
    return std::make_unique<Authorization>();
}

PrivilegedRunner::Result DirectPrivilegedRunner::run(Authorization&, const QString& program, const QStringList& args,
                                                     const OutputSink& onStdout)
{
    // Any other program gets a default Result without anything being started.
    if (program != _helperPath)
        return {};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARY_HELPER_INSTALL_ROOT"), _installRoot());
    // An empty setting removes the variable, so a value inherited from this process's environment
    // does not reach the helper.
    auto set = [&env](const char* name, const QString& value) {
        if (value.isEmpty())
            env.remove(QLatin1String(name));
        else
            env.insert(QLatin1String(name), value);
    };
    set("TESSARY_HELPER_TRUST_ANCHOR", _trustAnchor);
    set("TESSARY_HELPER_SYSCONF_DIR", _sysconfDir);
    set("TESSARY_HELPER_MODPROBE", _modprobe);
    return runProcess(program, args, env, onStdout, timeoutMs());
}

} // namespace platform
