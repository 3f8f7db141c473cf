#pragma once

#include <QObject>

class App;
class UpdateManager;

// The user-facing side of updating: the offer of a new version, the error
// notices, the notice that the download is complete followed by the start of
// the installer, the notice that no update exists, and App's relay signals
// for the window's update row.
class UpdateDialogs final : public QObject {
    Q_OBJECT
public:
    UpdateDialogs() = delete;

    // Connects the manager's ten signals with app as context, so every
    // handler runs on the GUI thread.
    static void attach(App* app, UpdateManager* manager);
};
