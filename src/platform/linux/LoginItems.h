#pragma once

#include "platform/LoginItems.h"

#include <QString>

namespace platform::lnx {

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/TessaryControl.desktop,
// starting this executable (never the command line it was started with).
class LoginItems final : public platform::LoginItems {
public:
    bool registerApp(QString* error) override;
    bool unregisterApp(QString* error) override;

    static QString entryPath();
    static QString entryText(const QString& executable);
    // One argument of an Exec= line, quoted and escaped as desktop entries require.
    static QString execArgument(const QString& argument);
};

} // namespace platform::lnx
