#pragma once

#include "core/BaseSettings.h"
#include "gui/MessageBox.h"
#include "gui/Theme.h"
#include "gui/MainWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QMap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class CameraGrabber;
class VCam;
class VMic;
class MainWidget;
class PermissionsWidget;
class UpdateManager;

// The application object: start-up, the single-instance lock, the tray, the
// components' lifetime and shutdown. The command line, the theme, the message
// box, the update dialogs and the system-settings links are classes of their
// own; App keeps the names the rest of the application calls them by. Lives
// on the GUI thread.
class App : public QApplication {
    Q_OBJECT
public:
    // Themed colour roles of the widget styles (App::WindowBackground, ...).
    using UIElement = Theme::UIElement;
    using enum Theme::UIElement;

    // How the components are made; tests replace single entries.
    struct Factory {
        std::function<PermissionsWidget*()> wizard;
        std::function<VCam*(BaseSettings*)> vCam;
        std::function<VMic*(BaseSettings*)> vMic;
        std::function<CameraGrabber*()> cameraGrabber;
        std::function<MainWidget*()> mainWindow;
        std::function<UpdateManager*()> updateManager;
    };

    // The delays of the start-up sequence; tests shorten them.
    struct Timing {
        int showWindowAfterExecMs = 300;
        int checkAnswerMs = 1;
        int startAfterCheckMs = 2500;
        int shutdownAfterFailedStartMs = 1;
        int updateManagerAfterStartMs = 1000;
        int extensionPaneRepeatMs = 1500;
        // The wizard's step probes and its finish poll.
        int wizardProbeMs = 1000;
        int wizardFinishPollMs = 1000;
        // A tray click this soon after the window hid on deactivation is the
        // click that deactivated it (X11 delivers both): it does not show it again.
        int trayClickAfterHideMs = 300;
    };

    using MessageRequest = MessageBox::Request;
    // Answers a message box instead of showing one: true means the yes button.
    using MessagePresenter = MessageBox::Presenter;

    // Effective for Apps constructed afterwards; empty entries keep the defaults.
    static void setFactory(const Factory& factory);
    static void setTiming(const Timing& timing);
    static void setMessagePresenter(MessagePresenter presenter);

    App(int& argc, char** argv, int flags = ApplicationFlags);
    ~App() override;

    // The body of main: constructs the App, runs it and returns the exit code.
    static int runMain(int& argc, char** argv);

    static App* instance();

    bool isSingleInstance() const;
    bool isQuitting() const;
    // Quitting, or a shutdown waits for an open message box to close.
    bool isShutdownRequested() const;

    void startup();
    void setupUpdateManager();

    BaseSettings* setMgr();
    CameraGrabber* camGbr() const;
    VCam* vCam() const;
    VMic* vMic() const;
    UpdateManager* updateMgr() const;
    MainWidget* mainWindow() const;
    // What the main window is built with.
    MainWidget::Services mainWidgetServices();
    PermissionsWidget* permissionsWidget() const;

    // Runs f once on the GUI thread after ms milliseconds; callable from any thread.
    static void run(std::function<void()> f, int ms);

    // The modal message box; true when the yes button was clicked.
    bool showMessage(const QString& text, const QString& noText, const QString& yesText,
                     const QString& informativeText);

    static QString getVersionString();
    static QString getAppTitle();

    // The light or dark column of the colour table; "" for an unknown role.
    static QString getColorStr(UIElement e);
    static QColor getColor(UIElement e);
    bool isInDarkMode() const;
    QFont getMainFont() const;
    void updateAppIcon();
    void setAppIcon(const QString& path);

    // Where the pop-up window goes: below the tray icon, pushed inside the
    // screen; without an icon rectangle at the pointer of the last click on
    // the icon, or where no click is known (or on Wayland, whose compositor
    // places windows itself) at the top right of the screen under the
    // cursor; without a tray in its middle (Theme::placePopup).
    QRect computePopupPlacingArea(QWidget* w) const;
    // The same placement for given geometries (Theme::placePopup).
    static QRect placePopup(const QRect& iconGeometry, const QSize& size, const QRect& available,
                            bool trayAvailable = true);

    static bool isRunningFromApplicationsFolder();
    static bool isInstalled();

    void openSystemCameraSettings();
    void openSystemMicrophoneSettings();
    void openSystemExtensionSettings();

    bool notify(QObject* receiver, QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The rules for the bundle option (CommandLine::isRemovableBundleCopy).
    static bool isRemovableBundleCopy(const QString& path, const QString& runningDir,
                                      const QString& installedDir, const QString& executableName);

    static void customMessageHandler(QtMsgType type, const QMessageLogContext& context,
                                     const QString& msg);

signals:
    void appearenceChanged();
    void onUpdaterStarted();
    void onUpdaterFinished();
    void onDownloaderStarted();
    void onDownloaderProgress(float perc);
    void onDownloaderFinished();

public slots:
    void shutdown();
    // A shutdown that reports a failure through the exit code.
    void shutdownWithExitCode(int exitCode);
    void showMainWindow();
    void recreateMainWindow();
    void setupAppToLauncAtStartup(bool status);
    void start();
    int getOSMajorVersion();
    int getOSMinorVersion();
    int getOSBuildVersion();

private slots:
    void onAppearenceChanged();

private:
    void buildTray();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void onVCamMessage(const QString& msg);
    void onStartupCheckAnswer(bool allInPlace);
    void onWizardFinished(bool success);
    void tellAboutSettingsFile();

    BaseSettings _settings;
    QMap<QString, QAction*> _trayActions;
    QSystemTrayIcon* _trayIcon = nullptr;
    CameraGrabber* _camGrabber = nullptr;
    VCam* _vCam = nullptr;
    VMic* _vMic = nullptr;
    MainWidget* _mainWindow = nullptr;
    PermissionsWidget* _permissionsWidget = nullptr;
    UpdateManager* _updateMgr = nullptr;
    QLockFile _lockFile;
    bool _singleInstance = false;
    bool _quitting = false;
    // The pointer at the last activation of the tray icon.
    std::optional<QPoint> _trayClickedAt;
    // Since the window last hid because the application lost activation.
    QElapsedTimer _hiddenOnDeactivation;

    // The wizard stays owned here after shutdown forgets it.
    QPointer<PermissionsWidget> _wizard;
    int _messageDepth = 0;
    bool _shutdownPending = false;
    int _exitCode = 0;
    Factory _factory;
    Timing _timing;
};
