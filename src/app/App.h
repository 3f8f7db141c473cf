#pragma once

#include "app/BaseSettings.h"

#include <QApplication>
#include <QLockFile>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QSystemTrayIcon;
class CameraGrabber;
class VCam;
class VMic;
class MainWidget;
class PermissionsWidget;
class UpdateManager;

// The application object: start-up, the single-instance lock, the command
// line, the tray, the components' lifetime and shutdown. Lives on the GUI thread.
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
    };

    struct MessageRequest {
        QString text;
        QString noText;
        QString yesText;
        QString informativeText;
    };
    // Answers a message box instead of showing one: true means the yes button.
    using MessagePresenter = std::function<bool(const MessageRequest&)>;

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

    void startup();
    void setupUpdateManager();

    BaseSettings* setMgr();
    CameraGrabber* camGbr() const;
    VCam* vCam() const;
    VMic* vMic() const;
    UpdateManager* updateMgr() const;
    MainWidget* mainWindow() const;
    PermissionsWidget* permissionsWidget() const;

    // Runs f once on the GUI thread after ms milliseconds; callable from any thread.
    static void run(std::function<void()> f, int ms);

    // The modal message box; true when the yes button was clicked.
    bool showMessage(const QString& text, const QString& noText, const QString& yesText,
                     const QString& informativeText);

    static QString getVersionString();
    static QString getAppTitle();

    void setAppIcon(const QString& path);

    // The folder of the running copy and the rules for the bundle option.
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
    void showMainWindow();
    void recreateMainWindow();
    void start();

private slots:
    void onAppearenceChanged();

private:
    void buildTray();
    void onVCamMessage(const QString& msg);
    void onStartupCheckAnswer(bool allInPlace);
    void onWizardFinished(bool success);
    void removeBundle(const QString& path);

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
    bool _darkMode = false;

    // The wizard stays owned here after shutdown forgets it.
    QPointer<PermissionsWidget> _wizard;
    int _messageDepth = 0;
    bool _shutdownPending = false;
    Factory _factory;
    Timing _timing;
};
