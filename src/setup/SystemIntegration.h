#pragma once

#include <QString>

// Where the application meets the desktop around it: the system-settings
// panes where the user grants access, the login item, and the system's
// version. All calls run on the GUI thread.
class SystemIntegration final {
public:
    SystemIntegration() = delete;

    static void openCameraSettings();
    static void openMicrophoneSettings();
    // Above major version 14 the pane is asked for again after repeatMs, as
    // it may open behind the prompt that sent the user there.
    static void openExtensionSettings(int repeatMs);

    // Registers (true) or removes (false) the login item; the outcome is only logged.
    static void setLaunchAtLogin(bool enabled);

    // Part index (0 major, 1 minor, 2 build) of the system's product version;
    // 0 when missing or not a number.
    static int osVersionPart(int index);
    static int versionPart(const QString& productVersion, int index);
};
