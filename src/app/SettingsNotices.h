#pragma once

#include <QObject>

class App;
class BaseSettings;

// What the user must know about the settings file: once when it cannot be
// used at all, and once each time writing it starts to fail.
class SettingsNotices final : public QObject {
    Q_OBJECT
public:
    SettingsNotices() = delete;

    // Tells through app's message box, on the GUI thread.
    static void attach(App* app, BaseSettings* settings);
};
