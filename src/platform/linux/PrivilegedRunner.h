#pragma once

#include "platform/PrivilegedRunner.h"

namespace platform::lnx {

// pkexec running the installed root helper; polkit asks for the credentials
// (auth_admin_keep), so a polkit agent must run on the desktop.
class PrivilegedRunner final : public platform::PrivilegedRunner {
public:
    PrivilegedRunner();
    QString helperPath() const override;
    std::unique_ptr<Authorization> createAuthorization() override;
    Result run(Authorization& authorization, const QString& program, const QStringList& args,
               const OutputSink& onStdout) override;

    // pkexec's own exit codes: 126 the dialog was dismissed, 127 not authorised
    // or no agent. The helper never uses them.
    static Result fromPkexec(Result result);

private:
    QString _pkexec;
    QString _helper;
};

} // namespace platform::lnx
