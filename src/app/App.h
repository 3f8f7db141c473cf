#pragma once

#include "app/DisplayCheck.h"
#include "app/InstanceLock.h"
#include "core/BaseSettings.h"
#include "core/Version.h"
#include "gui/MainWidget.h"
#include "gui/MessageBox.h"

#include <QApplication>
#include <QPointer>
#include <QString>

#include <functional>

class CameraGrabber;
class PopupFocus;
class Tray;
class VCam;
class VMic;
class MainWidget;
class PermissionsWidget;
class UpdateManager;

// The application object: start-up, the tray, the components' lifetime and
// shutdown. The command line, the single-instance lock, the display check, the
// tray icon, the message box and the update dialogs are classes of their own.
// Lives on the GUI thread.
class App : public QApplication {
    Q_OBJECT
public:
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
        // How long a window rebuilt while shown (a change of appearance) may
        // take to get the focus before losing it counts as the user leaving.
        int rebuildFocusSettleMs = 1000;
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
    // Without a display to open: said on the standard error, and this exit code.
    static constexpr int kNoDisplayExitCode = DisplayCheck::kExitCode;

    static App* instance() { return qobject_cast<App*>(QCoreApplication::instance()); }

    bool isSingleInstance() const { return _singleInstance; }
    bool isQuitting() const { return _quitting; }
    // Quitting, or a shutdown waits for an open message box to close.
    bool isShutdownRequested() const { return _quitting || _shutdownPending; }

    void startup();
    void setupUpdateManager();

    BaseSettings* setMgr() { return &_settings; }
    CameraGrabber* camGbr() const { return _camGrabber; }
    VCam* vCam() const { return _vCam; }
    VMic* vMic() const { return _vMic; }
    UpdateManager* updateMgr() const { return _updateMgr; }
    MainWidget* mainWindow() const { return _mainWindow; }
    // What the main window is built with.
    MainWidget::Services mainWidgetServices();
    PermissionsWidget* permissionsWidget() const { return _permissionsWidget; }

    // Runs f once on the GUI thread after ms milliseconds; callable from any thread.
    static void run(std::function<void()> f, int ms);

    // The modal message box; true when the yes button was clicked.
    bool showMessage(const QString& text, const QString& noText, const QString& yesText,
                     const QString& informativeText);

    static QString getVersionString() { return QString::fromLatin1(core::kVersionString); }
    static QString getAppTitle() { return QString::fromLatin1(core::kAppTitle); }

    // Where the pop-up window goes (Tray::placingArea); empty without a tray icon.
    QRect computePopupPlacingArea(QWidget* w) const;

    // The extension's settings pane, repeated after Timing::extensionPaneRepeatMs.
    void openSystemExtensionSettings();

    bool notify(QObject* receiver, QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    void start();

private slots:
    void onAppearenceChanged();

private:
    // Tray "Quit": cancels open dialogs and boxes, then shuts down.
    void quitFromMenu();
    // A shutdown or window rebuild that waited for dialogs and boxes to close.
    void runDeferred();
    // Where a message box goes: the open dialog, the wizard or the window shown.
    QWidget* messageParent() const;
    void buildTray();
    // A click on the tray icon shows or hides the window.
    void onTrayClicked();
    void onVCamMessage(const QString& msg);
    void onStartupCheckAnswer(bool allInPlace);
    void onWizardFinished(bool success);

    BaseSettings _settings;
    Tray* _tray = nullptr;
    CameraGrabber* _camGrabber = nullptr;
    VCam* _vCam = nullptr;
    VMic* _vMic = nullptr;
    MainWidget* _mainWindow = nullptr;
    PermissionsWidget* _permissionsWidget = nullptr;
    UpdateManager* _updateMgr = nullptr;
    InstanceLock _lock;
    bool _singleInstance = false;
    bool _quitting = false;
    PopupFocus* _popupFocus = nullptr;

    // The wizard stays owned here after shutdown forgets it.
    QPointer<PermissionsWidget> _wizard;
    int _messageDepth = 0;
    bool _shutdownPending = false;
    bool _recreatePending = false;
    int _exitCode = 0;
    Factory _factory;
    Timing _timing;
};
