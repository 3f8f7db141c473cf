#pragma once

#include "platform/PrivilegedRunner.h"

#include <functional>

namespace platform {

// Runs the helper without privileges against a given install root and trust
// anchor: the helper accepts these settings only when it is not root. Used by
// the simulated platform and by tests.
class DirectPrivilegedRunner final : public PrivilegedRunner {
public:
    DirectPrivilegedRunner(QString helperPath, std::function<QString()> installRoot);

    QString helperPath() const override;
    std::unique_ptr<Authorization> createAuthorization() override;
    Result run(Authorization& authorization, const QString& program, const QStringList& args,
               const OutputSink& onStdout) override;

    // PEM file of the certificate packages must chain to; empty uses the built-in one.
    void setTrustAnchorFile(const QString& path) { _trustAnchor = path; }
    // Where the camera module's configuration goes, and the modprobe to run.
    void setSysconfDir(const QString& path) { _sysconfDir = path; }
    void setModprobe(const QString& program) { _modprobe = program; }

private:
    QString _helperPath;
    std::function<QString()> _installRoot;
    QString _trustAnchor;
    QString _sysconfDir;
    QString _modprobe;
};

} // namespace platform
