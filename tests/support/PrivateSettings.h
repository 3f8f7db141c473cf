#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Points the application's settings file at a folder of this test's own. The
// test programs run side by side with one XDG_CONFIG_HOME: one that switches
// "Start at login" off would otherwise change what another one starts with.
// Construct it before the App.
class PrivateSettings {
public:
    PrivateSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _dir.path()); }
    bool ok() const { return _dir.isValid(); }

private:
    QTemporaryDir _dir;
};
