/*
 * Builds the application object, which holds the single-instance lock, the settings, the tray, the
 * main window and the virtual camera and microphone. The constructor merges a settable factory and
 * timing with defaults. It then either handles a command-line uninstall or quit request, or takes
 * the lock and runs startup. Startup flows from the permissions wizard's answer to start(), which
 * creates the camera, microphone, grabber and window, and later the update manager. run()
 * schedules steps on GUI-thread timers. Shutdown and window recreation are put off while a message
 * box or dialog is open; runDeferred resumes them once the last one closes.
 */
#include "app/App.h"

#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/PopupFocus.h"
#include "app/SettingsNotices.h"
#include "app/Tray.h"
#include "app/UpdateDialogs.h"
#include "core/Version.h"
#include "gui/Dialogs.h"
#include "gui/FocusMark.h"
#include "gui/MainWidget.h"
#include "gui/Theme.h"
#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "media/VMic.h"
#include "platform/ColorScheme.h"
#include "platform/DesktopCompositing.h"
#include "platform/Platform.h"
#include "setup/OSHelper.h"
#include "setup/PermissionsWidget.h"
#include "setup/SystemIntegration.h"
#include "setup/UpdateManager.h"

#include <QDebug>
#include <QEvent>
#include <QMetaObject>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <memory>
#include <mutex>

namespace {

// Guards g_factory and g_timing: setFactory and setTiming may write them from any thread, and the
// wizard factory reads g_timing under it.
std::mutex g_configMutex;
// The factory and timing the next App copies in its constructor; each empty factory member falls
// back to defaultFactory's.
App::Factory g_factory;
App::Timing g_timing;

App::Factory defaultFactory()
{
    App::Factory f;
    // Takes the current App when called, so the wizard's messages and exits go back to that App.
    f.wizard = [] {
        App* app = App::instance();
        PermissionsWidget::Services s;
        s.showMessage = [app](const QString& text, const QString& noText, const QString& yesText,
                              const QString& informativeText) {
            return app->showMessage(text, noText, yesText, informativeText);
        };
        s.exit = [app](int exitCode) { app->shutdownWithExitCode(exitCode); };
        s.openCameraSettings = &SystemIntegration::openCameraSettings;
        s.openMicrophoneSettings = &SystemIntegration::openMicrophoneSettings;
        s.openExtensionSettings = [app] { app->openSystemExtensionSettings(); };
        {
            // Reads g_timing live rather than the App's copy, so a setTiming made after
            // construction still reaches a wizard built later.
            std::scoped_lock lock(g_configMutex);
            s.probeIntervalMs = g_timing.wizardProbeMs;
            s.finishPollIntervalMs = g_timing.wizardFinishPollMs;
        }
        return new PermissionsWidget(s, nullptr);
    };
    f.vCam = [](BaseSettings* s) { return new VCam(s, nullptr); };
    f.vMic = [](BaseSettings* s) { return new VMic(s, nullptr); };
    f.cameraGrabber = [] { return new CameraGrabber(nullptr); };
    // Calls mainWidgetServices for each window, so a recreated window gets the grabber and
    // services current at that moment.
    f.mainWindow = [] { return new MainWidget(App::instance()->mainWidgetServices(), nullptr); };
    f.updateManager = [] { return new UpdateManager(nullptr); };
    return f;
}

} // namespace

void App::setFactory(const Factory& factory)
{
    std::scoped_lock lock(g_configMutex);
    g_factory = factory;
}

void App::setTiming(const Timing& timing)
{
    std::scoped_lock lock(g_configMutex);
    g_timing = timing;
}

void App::setMessagePresenter(MessagePresenter presenter)
{
    MessageBox::setPresenter(std::move(presenter));
}

App::App(int& argc, char** argv, int flags)
    : QApplication(argc, argv, flags)
{
    // Registers the built-in resource bundle before anything loads icons or styles from it.
    Q_INIT_RESOURCE(tessary);
    // The destructor clears this only if it still points at this App's settings.
    BaseSettings::setApplication(&_settings);
    {
        const Factory defaults = defaultFactory();
        std::scoped_lock lock(g_configMutex);
        _factory = g_factory;
        // Each empty member is filled on its own, so a caller may replace one factory, for example
        // vCam, and keep the others.
        if (!_factory.wizard) _factory.wizard = defaults.wizard;
        if (!_factory.vCam) _factory.vCam = defaults.vCam;
        if (!_factory.vMic) _factory.vMic = defaults.vMic;
        if (!_factory.cameraGrabber) _factory.cameraGrabber = defaults.cameraGrabber;
        if (!_factory.mainWindow) _factory.mainWindow = defaults.mainWindow;
        if (!_factory.updateManager) _factory.updateManager = defaults.updateManager;
        _timing = g_timing;
    }
    // Created ahead of the command-line branches, so notify and recreateMainWindow find it
    // whichever path the constructor takes.
    _popupFocus = new PopupFocus(_timing.trayClickAfterHideMs, _timing.rebuildFocusSettleMs, this);

    // The application lives on in the tray after its window closes; shutdown ends it by calling
    // exit itself.
    setQuitOnLastWindowClosed(false);
    gui::FocusMark::install();
    // No display name: the platform would append it to every window title.
    setApplicationName(QString::fromLatin1(core::kAppName));
    setApplicationVersion(getVersionString());

    Theme::setDark(platform::services()->colorScheme->isDark());

    if (argc >= 2) {
        qDebug() << "argc" << argc;
        for (int i = 0; i < argc; ++i)
            qDebug() << argv[i];

        const CommandLine commandLine(arguments());
        if (commandLine.uninstall()) {
            // Takes no lock, but it lets runMain enter the event loop, where the uninstall
            // callback ends the application.
            _singleInstance = true;
            qDebug() << "Found uninstall arg";
            VCam::uninstallExtension(this, [this](int result) {
                qDebug() << "Uninstall extension result:" << result;
                // 3 means the request waits for the user's approval; its
                // final answer follows, and quitting now would cut it off.
                if (result == 3)
                    return;
                shutdown();
                QCoreApplication::exit(0);
            });
            return;
        }
        commandLine.sleepIfAsked();
        commandLine.removeBundleIfAsked();
        if (!commandLine.quitValue().isEmpty()) {
            qDebug() << "Found quit arg" << commandLine.quitValue();
            // A non-zero delay schedules a shutdown after that many ms instead of starting; with
            // zero the constructor continues to normal startup.
            if (const int ms = CommandLine::positiveMs(commandLine.quitValue())) {
                _singleInstance = true;
                run([this] { shutdown(); }, ms);
                return;
            }
        }
    }

    // A second instance returns here with nothing started; runMain then reports that the
    // application is already running and returns 1.
    _singleInstance = _lock.acquire();
    if (!_singleInstance)
        return;
    // No other instance writes the settings now.
    _settings.removeStaleLock();
    SettingsNotices::attach(this, &_settings);

    startup();
    buildTray();
    // shutdown may run more than once, because it nulls each member after deleting it and calls
    // exit only the first time.
    connect(this, &QCoreApplication::aboutToQuit, this, &App::shutdown);
    // What waited for the window's dialogs to close.
    Dialogs::setAllClosedHook([this] { runDeferred(); });
}

App::~App()
{
    // Cleared first, so a dialog closing during teardown cannot call runDeferred on a
    // half-destroyed App.
    Dialogs::setAllClosedHook({});
    shutdown();
    // _wizard is a guarded pointer: if the wizard was already destroyed, this deletes a null
    // pointer and does nothing.
    delete _wizard.data();
    if (BaseSettings::application() == &_settings)
        BaseSettings::setApplication(nullptr);
}

int App::runMain(int& argc, char** argv)
{
    // Qt aborts when it finds no display, telling the user to reinstall:
    // say what is missing instead, and leave with a code of our own.
    if (const QString problem = DisplayCheck::missing(argc, argv); !problem.isEmpty())
        DisplayCheck::exit(problem);
    DisplayCheck::guard(true);
    auto app = std::make_unique<App>(argc, argv);
    DisplayCheck::guard(false);
    if (app->isQuitting())
        return 0;
    if (app->isSingleInstance()) {
        App* raw = app.get();
        // Showing waits for the event loop and the configured delay.
        run([raw] { raw->showMainWindow(); }, raw->_timing.showWindowAfterExecMs);
        return QApplication::exec();
    }
    app->showMessage(tr("The application is already running.\nyou are allowed to run only one instance of the application."),
                     QString(), QStringLiteral("Ok"), QString());
    return 1;
}

void App::startup()
{
    // setDark reports whether the theme changed; only a change emits appearenceChanged, which
    // start() connects to window recreation.
    connect(platform::services()->colorScheme.get(), &platform::ColorScheme::darkChanged, this, [this](bool dark) {
        if (Theme::setDark(dark))
            emit appearenceChanged();
    });

    // _permissionsWidget is dropped once the wizard finishes, while _wizard keeps tracking it for
    // messageParent and the destructor.
    _permissionsWidget = _factory.wizard();
    _wizard = _permissionsWidget;
    // The answer is handled on a timer, so the wizard's own call has returned before
    // onStartupCheckAnswer runs.
    _permissionsWidget->requestAllPermissions([this](bool allInPlace) {
        run([this, allInPlace] { onStartupCheckAnswer(allInPlace); }, _timing.checkAnswerMs);
    });
}

void App::onStartupCheckAnswer(bool allInPlace)
{
    if (_quitting)
        return;
    if (allInPlace) {
        run([this] { start(); }, _timing.startAfterCheckMs);
        return;
    }
    // The wizard may already be gone if shutdown has cleared the pointer.
    if (!_permissionsWidget)
        return;
    connect(_permissionsWidget, &PermissionsWidget::finished, this, &App::onWizardFinished);
    _permissionsWidget->start();
}

void App::onWizardFinished(bool success)
{
    // A failed wizard ends the application with the current exit code.
    if (!success) {
        shutdown();
        return;
    }
    run([this] { start(); }, _timing.startAfterCheckMs);
    // deleteLater rather than delete, because this runs from the wizard's own finished signal.
    if (_permissionsWidget) {
        _permissionsWidget->deleteLater();
        _permissionsWidget = nullptr;
    }
}

void App::start()
{
    // A second call, such as one after a camera already exists, creates nothing.
    if (_quitting || _vCam)
        return;

    _vCam = _factory.vCam(&_settings);
    connect(_vCam, &VCam::onMessage, this, &App::onVCamMessage);
    // A failed start shuts down after the configured delay rather than at once.
    if (!_vCam->start()) {
        run([this] { shutdown(); }, _timing.shutdownAfterFailedStartMs);
        return;
    }
    // A message box of start() may have run a requested shutdown meanwhile.
    if (_quitting || !_vCam)
        return;

    // UniqueConnection stops a duplicate connection, which would recreate the window twice for one
    // theme change.
    connect(this, &App::appearenceChanged, this, &App::onAppearenceChanged, Qt::UniqueConnection);

    _vMic = _factory.vMic(&_settings);
    connect(_vMic, &VMic::onMessage, this, &App::onVCamMessage);
    _vMic->start();

    // The lambda takes the pointer rather than this, so it reads no App member from the camera's
    // thread.
    VMic* vMic = _vMic;
    // Runs on the virtual camera's thread; only stores the flag.
    connect(_vCam, &VCam::onClientsConnectedChanged, _vMic,
            [vMic](bool status) { vMic->setClientsConnected(status); }, Qt::DirectConnection);

    _camGrabber = _factory.cameraGrabber();

    // Runs after the grabber exists, because mainWidgetServices copies _camGrabber into the new
    // window's services.
    recreateMainWindow();

    // Launch at login follows the stored switch on every start.
    SystemIntegration::setLaunchAtLogin(
        _settings.getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin).toBool());

    // The update manager and the window's first showing come later, and both are skipped if a
    // shutdown has run meanwhile.
    run([this] {
        if (_quitting)
            return;
        setupUpdateManager();
        if (_mainWindow)
            _mainWindow->show();
    }, _timing.updateManagerAfterStartMs);
}

void App::setupUpdateManager()
{
    _updateMgr = _factory.updateManager();
    UpdateDialogs::attach(this, _updateMgr);
    _updateMgr->checkForUpdate(false);
}

void App::onVCamMessage(const QString& msg)
{
    showMessage(msg, QString(), QStringLiteral("Ok"), QString());
}

void App::shutdown()
{
    if (_messageDepth > 0 || Dialogs::openCount() > 0) {
        // A component's call may still be on the stack under the open box,
        // and a dialog's caller still holds its window.
        _shutdownPending = true;
        return;
    }
    // Only the pointer is dropped; the destructor deletes the wizard through _wizard.
    _permissionsWidget = nullptr;
    // The window goes first because its services hold the grabber pointer that is deleted next.
    if (_mainWindow) {
        _mainWindow->close();
        delete _mainWindow;
        _mainWindow = nullptr;
    }
    if (_camGrabber) {
        _camGrabber->stopCamera();
        delete _camGrabber;
        _camGrabber = nullptr;
    }
    if (_vCam) {
        _vCam->stop();
        delete _vCam;
        _vCam = nullptr;
    }
    if (_vMic) {
        _vMic->stop();
        delete _vMic;
        _vMic = nullptr;
    }
    if (_updateMgr) {
        delete _updateMgr;
        _updateMgr = nullptr;
    }
    if (_tray)
        _tray->hide();
    // Changes a save interval had held back.
    _settings.flush();
    // _quitting makes the exit request happen once; later calls only repeat teardown of members
    // that are already null.
    if (!_quitting) {
        _quitting = true;
        QCoreApplication::exit(_exitCode);
    }
}

void App::shutdownWithExitCode(int exitCode)
{
    // A zero code never overwrites an earlier non-zero one, so the first failure code is kept.
    if (exitCode != 0)
        _exitCode = exitCode;
    shutdown();
}

MainWidget::Services App::mainWidgetServices()
{
    MainWidget::Services s;
    s.grabber = _camGrabber;
    s.settings = &_settings;
    s.showMessage = [this](const QString& text, const QString& noText, const QString& yesText,
                           const QString& informativeText) {
        return showMessage(text, noText, yesText, informativeText);
    };
    s.placingArea = [this](QWidget* w) { return computePopupPlacingArea(w); };
    s.shutdown = [this](int exitCode) { shutdownWithExitCode(exitCode); };
    s.desktopComposites = [] { return platform::desktopComposites(); };
    s.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Resolved on each call, so the window gets an empty pointer once the camera is gone.
    s.postProcessor = [this] { return _vCam ? _vCam->postProcessor() : std::shared_ptr<PostProcessor>(); };

    // The rows of the Audio and Settings pages.
    s.vMic = [this] { return _vMic; };
    // nullopt tells the window that no update manager exists yet, as before start()'s delayed
    // setup.
    s.checkForUpdate = [this]() -> std::optional<bool> {
        if (!_updateMgr)
            return std::nullopt;
        return _updateMgr->checkForUpdate(true);
    };
    // Each new window connects itself to the App's relay signals, so update progress keeps
    // reaching a recreated window.
    s.connectUpdateRelay = [this](MainWidget* w) {
        connect(this, &App::onUpdaterStarted, w, &MainWidget::onUpdaterStarted);
        connect(this, &App::onUpdaterFinished, w, &MainWidget::onUpdaterFinished);
        connect(this, &App::onDownloaderStarted, w, &MainWidget::onDownloadProcessStarted);
        connect(this, &App::onDownloaderProgress, w, &MainWidget::onDownloadProgress);
        connect(this, &App::onDownloaderFinished, w, &MainWidget::onDownloadProcessFinished);
    };
    s.setLaunchAtLogin = &SystemIntegration::setLaunchAtLogin;
    // Runs off the GUI thread: only the helper and the platform's seams.
    s.uninstall = [] {
        OSHelper helper;
        return helper.installAssetsPkg(QString::fromLatin1(OSHelper::kUninstallerPackage), QStringLiteral("/"), {});
    };
    s.isInstalled = &OSHelper::isInstalled;
    return s;
}

void App::onAppearenceChanged()
{
    Theme::setDark(platform::services()->colorScheme->isDark());
    // A dialog of the window is open: the window goes once the dialog has.
    if (Dialogs::openCount() > 0) {
        // runDeferred calls back here once the last dialog closes.
        _recreatePending = true;
        return;
    }
    _recreatePending = false;
    recreateMainWindow();
}

void App::runDeferred()
{
    // Still blocked: the next box or dialog to close calls this again. A pending shutdown takes
    // precedence over a recreation.
    if (_messageDepth > 0 || Dialogs::openCount() > 0)
        return;
    if (_shutdownPending) {
        _shutdownPending = false;
        shutdown();
        return;
    }
    if (_recreatePending && !_quitting)
        onAppearenceChanged();
}

void App::quitFromMenu()
{
    // The user asked to quit: an open dialog or box answers "cancel" first.
    Dialogs::rejectAll();
    shutdown();
}

void App::showMainWindow()
{
    if (_mainWindow)
        _mainWindow->show();
}

void App::recreateMainWindow()
{
    qDebug() << "recreating main window";
    // The new window takes the old one's visibility, so a hidden window stays hidden after a theme
    // change.
    const bool visible = _mainWindow && _mainWindow->isVisible();
    MainWidget* old = _mainWindow;
    _mainWindow = _factory.mainWindow();
    // Lets App see the window's Close events, for quitting when no tray is available.
    _mainWindow->installEventFilter(this);
    _popupFocus->setWindow(_mainWindow, visible);
    _mainWindow->setVisible(visible);
    // The old window is deleted only after its replacement is set, so _mainWindow is never null in
    // between.
    if (old) {
        old->close();
        delete old;
    }
}

void App::run(std::function<void()> f, int ms)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application instance, the task is dropped.
    if (!app)
        return;
    auto schedule = [f = std::move(f), ms, app]() mutable { QTimer::singleShot(ms, app, std::move(f)); };
    // From another thread, the scheduling itself is queued to the application's thread, so the
    // timer always starts and fires there. A ms of 0 still waits for the next pass of the event
    // loop.
    if (QThread::currentThread() == app->thread())
        schedule();
    else
        QMetaObject::invokeMethod(app, std::move(schedule), Qt::QueuedConnection);
}

bool App::showMessage(const QString& text, const QString& noText, const QString& yesText,
                      const QString& informativeText)
{
    ++_messageDepth;
    // _messageDepth counts nested boxes; shutdown and window recreation wait while it is above
    // zero.
    const bool yes = MessageBox::exec({text, noText, yesText, informativeText, messageParent()});
    --_messageDepth;
    // Leaving the outermost box resumes deferred work on a zero timer, after this call has
    // returned to its caller.
    if (_messageDepth == 0 && (_shutdownPending || _recreatePending))
        run([this] { runDeferred(); }, 0);
    return yes;
}

QWidget* App::messageParent() const
{
    // Over a dialog that asked; else over the window the user looks at.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (_wizard && _wizard->isVisible())
        return _wizard.data();
    if (_mainWindow && _mainWindow->isVisible())
        return _mainWindow;
    return nullptr;
}

void App::buildTray()
{
    _tray = new Tray(_timing.trayClickAfterHideMs, this);
    connect(_tray, &Tray::openRequested, this, &App::showMainWindow);
    connect(_tray, &Tray::quitRequested, this, &App::quitFromMenu);
    connect(_tray, &Tray::clicked, this, &App::onTrayClicked);
}

void App::onTrayClicked()
{
    if (!_mainWindow)
        return;
    if (Dialogs::openCount() > 0) {
        // A dialog of the window waits for an answer: bring both back
        // rather than leave the dialog alone on screen.
        _popupFocus->clickFollowsHide();
        _mainWindow->show();
        _mainWindow->raise();
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->raise();
            dialog->activateWindow();
        }
        return;
    }
    // While the window is hidden, a click that clickFollowsHide reports leaves it hidden; any
    // other click toggles its visibility.
    const bool justHidden = _popupFocus->clickFollowsHide();
    if (!_mainWindow->isVisible() && justHidden)
        return;
    _mainWindow->setVisible(!_mainWindow->isVisible());
}

QRect App::computePopupPlacingArea(QWidget* w) const
{
    return _tray ? _tray->placingArea(w) : QRect();
}

bool App::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::ApplicationActivate) {
        // Activation shows the window, except when the tray menu has taken focus.
        if (_mainWindow && !(_tray && _tray->menuTookFocus()))
            _mainWindow->show();
    } else if (event->type() == QEvent::ApplicationDeactivate && _popupFocus) {
        _popupFocus->applicationDeactivated();
    }
    // Events always go on to normal dispatch afterwards.
    return QApplication::notify(receiver, event);
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == _mainWindow && !_quitting
        && !QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray a closed window leaves nothing to reach the
        // application by, and a second launch only reports the first: quit,
        // so that launching it again brings it back.
        QMetaObject::invokeMethod(this, &App::shutdown, Qt::QueuedConnection);
    }
    // A wheel event over a slider goes to the window and is consumed, so the slider itself never
    // receives it.
    if (event->type() == QEvent::Wheel && _mainWindow && qobject_cast<QSlider*>(watched)) {
        _mainWindow->forwardMouseWheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

void App::openSystemExtensionSettings()
{
    SystemIntegration::openExtensionSettings(_timing.extensionPaneRepeatMs);
}
