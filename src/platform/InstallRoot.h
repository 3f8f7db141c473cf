#pragma once

#include <QString>

namespace platform {

// Where applications are installed (macOS's /Applications folder) and
// where the installed copy of this application lives.
class InstallRoot {
public:
    virtual ~InstallRoot() = default;

    virtual QString rootPath() const = 0;

    // <root>/TessaryControl
    QString installedCopyPath() const;
    // True when path equals the root or lies below it, compared by whole path components.
    bool contains(const QString& path) const;
    // Whether the running copy, whose folder this is, counts as installed.
    virtual bool holdsRunningCopy(const QString& runningDir) const { return contains(runningDir); }

    static bool isSameOrBelow(const QString& path, const QString& folder);
};

} // namespace platform
