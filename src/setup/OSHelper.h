#pragma once

#include <QString>

// Stand-in for the privileged installation routines: paths only.
class OSHelper {
public:
    // The folder of the running copy (its "bundle").
    static QString getAppBundlePath();
    static QString getAppBundleName();
    // Where the installed copy lives: <install root>/TessaryControl.
    static QString getInstallationBundlePath();
};
