#include "app/App.h"

#include "app/CommandLine.h"
#include "app/UpdateDialogs.h"
#include "core/Version.h"
#include "gui/MainWidget.h"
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

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMetaObject>
#include <QMutex>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_configMutex;
App::Factory g_factory;
App::Timing g_timing;

std::atomic<QtMessageHandler> g_previousHandler{nullptr};

// The single-instance lock lives where only this user can create files: the
// runtime folder, or else a folder of the user's own cache made 0700 (a fixed
// name in the shared temporary folder would let anyone's file there block
// the application). Empty when neither is safe.
QString lockFilePath()
{
    const QString name = QStringLiteral("%1.lock").arg(QStringLiteral("Tessary"));
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).absoluteFilePath(name);
    const QString folder
        = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/TessaryControl");
    const QByteArray native = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)) {
        qWarning().noquote() << "No private folder for the single-instance lock:" << folder
                             << "is not a folder that only this user can use";
        return QString();
    }
    return QDir(folder).absoluteFilePath(name);
}

App::Factory defaultFactory()
{
    App::Factory f;
    f.wizard = [] {
        App* app = App::instance();
        PermissionsWidget::Services s;
        s.showMessage = [app](const QString& text, const QString& noText, const QString& yesText,
                              const QString& informativeText) {
            return app->showMessage(text, noText, yesText, informativeText);
        };
        s.exit = [app](int exitCode) { app->shutdownWithExitCode(exitCode); };
        s.openCameraSettings = [app] { app->openSystemCameraSettings(); };
        s.openMicrophoneSettings = [app] { app->openSystemMicrophoneSettings(); };
        s.openExtensionSettings = [app] { app->openSystemExtensionSettings(); };
        {
            QMutexLocker lock(&g_configMutex);
            s.probeIntervalMs = g_timing.wizardProbeMs;
            s.finishPollIntervalMs = g_timing.wizardFinishPollMs;
        }
        return new PermissionsWidget(s, nullptr);
    };
    f.vCam = [](BaseSettings* s) { return new VCam(s, nullptr); };
    f.vMic = [](BaseSettings* s) { return new VMic(s, nullptr); };
    f.cameraGrabber = [] { return new CameraGrabber(nullptr); };
    f.mainWindow = [] { return new MainWidget(App::instance()->mainWidgetServices(), nullptr); };
    f.updateManager = [] { return new UpdateManager(nullptr); };
    return f;
}

} // namespace

void App::setFactory(const Factory& factory)
{
    QMutexLocker lock(&g_configMutex);
    g_factory = factory;
}

void App::setTiming(const Timing& timing)
{
    QMutexLocker lock(&g_configMutex);
    g_timing = timing;
}

void App::setMessagePresenter(MessagePresenter presenter)
{
    MessageBox::setPresenter(std::move(presenter));
}

App::App(int& argc, char** argv, int flags)
    : QApplication(argc, argv, flags)
    , _lockFile(lockFilePath())
{
    Q_INIT_RESOURCE(tessary);
    BaseSettings::setApplication(&_settings);
    {
        QMutexLocker lock(&g_configMutex);
        const Factory defaults = defaultFactory();
        _factory = g_factory;
        if (!_factory.wizard) _factory.wizard = defaults.wizard;
        if (!_factory.vCam) _factory.vCam = defaults.vCam;
        if (!_factory.vMic) _factory.vMic = defaults.vMic;
        if (!_factory.cameraGrabber) _factory.cameraGrabber = defaults.cameraGrabber;
        if (!_factory.mainWindow) _factory.mainWindow = defaults.mainWindow;
        if (!_factory.updateManager) _factory.updateManager = defaults.updateManager;
        _timing = g_timing;
    }

    setQuitOnLastWindowClosed(false);
    setApplicationDisplayName(QString::fromLatin1(core::kAppName));
    setApplicationName(QString::fromLatin1(core::kAppName));
    setApplicationVersion(getVersionString());

    Theme::setDark(platform::services()->colorScheme->isDark());

    if (argc >= 2) {
        qDebug() << "argc" << argc;
        for (int i = 0; i < argc; ++i)
            qDebug() << argv[i];

        const CommandLine commandLine(arguments());
        if (commandLine.uninstall()) {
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
            if (const int ms = CommandLine::positiveMs(commandLine.quitValue())) {
                _singleInstance = true;
                run([this] { shutdown(); }, ms);
                return;
            }
        }
    }

    if (_lockFile.fileName().isEmpty()) {
        // Better to run unguarded than not at all.
        _singleInstance = true;
    } else {
        _singleInstance = _lockFile.tryLock(100);
        if (!_singleInstance)
            return;
    }
    // No other instance writes the settings now.
    _settings.removeStaleLock();
    tellAboutSettingsFile();

    startup();
    buildTray();
    connect(this, &QCoreApplication::aboutToQuit, this, &App::shutdown);
}

App::~App()
{
    shutdown();
    delete _wizard.data();
    if (BaseSettings::application() == &_settings)
        BaseSettings::setApplication(nullptr);
}

int App::runMain(int& argc, char** argv)
{
    auto app = std::make_unique<App>(argc, argv);
    if (app->isQuitting())
        return 0;
    if (app->isSingleInstance()) {
        App* raw = app.get();
        run([raw] { raw->showMainWindow(); }, raw->_timing.showWindowAfterExecMs);
        return QApplication::exec();
    }
    app->showMessage(tr("The application is already running.\nyou are allowed to run only one instance of the application."),
                     QString(), QStringLiteral("Ok"), QString());
    return 1;
}

App* App::instance()
{
    return qobject_cast<App*>(QCoreApplication::instance());
}

bool App::isSingleInstance() const
{
    return _singleInstance;
}

bool App::isQuitting() const
{
    return _quitting;
}

bool App::isShutdownRequested() const
{
    return _quitting || _shutdownPending;
}

void App::startup()
{
    const QtMessageHandler previous = qInstallMessageHandler(&App::customMessageHandler);
    if (previous != &App::customMessageHandler)
        g_previousHandler = previous;

    connect(platform::services()->colorScheme.get(), &platform::ColorScheme::darkChanged, this, [this](bool dark) {
        if (Theme::setDark(dark))
            emit appearenceChanged();
    });

    _permissionsWidget = _factory.wizard();
    _wizard = _permissionsWidget;
    _permissionsWidget->requestAllPermissions([this](bool allInPlace) {
        run([this, allInPlace] { onStartupCheckAnswer(allInPlace); }, _timing.checkAnswerMs);
    });
}

// What the user must know about the settings file: once when it cannot be
// used at all, and once each time writing it starts to fail.
void App::tellAboutSettingsFile()
{
    connect(
        &_settings, &BaseSettings::saveFailed, this,
        [this](const QString& path, const QString& reason) {
            showMessage(tr("Your settings could not be saved to %1 (%2).").arg(path, reason), QString(),
                        QStringLiteral("Ok"),
                        tr("The application keeps your changes while it runs and saves them with your next change "
                           "once the file can be written again."));
        },
        Qt::QueuedConnection);
    const QString problem = _settings.unusableFileProblem();
    if (problem.isEmpty())
        return;
    run(
        [this, problem] {
            showMessage(tr("Your settings cannot be kept: %1.").arg(problem), QString(), QStringLiteral("Ok"),
                        tr("The application runs with default settings, and changes made now are lost when it quits. "
                           "Remove that file to have your settings kept again."));
        },
        0);
}

void App::onStartupCheckAnswer(bool allInPlace)
{
    if (_quitting)
        return;
    if (allInPlace) {
        run([this] { start(); }, _timing.startAfterCheckMs);
        return;
    }
    if (!_permissionsWidget)
        return;
    connect(_permissionsWidget, &PermissionsWidget::finished, this, &App::onWizardFinished);
    _permissionsWidget->start();
}

void App::onWizardFinished(bool success)
{
    if (!success) {
        shutdown();
        return;
    }
    run([this] { start(); }, _timing.startAfterCheckMs);
    if (_permissionsWidget) {
        _permissionsWidget->deleteLater();
        _permissionsWidget = nullptr;
    }
}

void App::start()
{
    if (_quitting || _vCam)
        return;

    _vCam = _factory.vCam(&_settings);
    connect(_vCam, &VCam::onMessage, this, &App::onVCamMessage);
    if (!_vCam->start()) {
        run([this] { shutdown(); }, _timing.shutdownAfterFailedStartMs);
        return;
    }
    // A message box of start() may have run a requested shutdown meanwhile.
    if (_quitting || !_vCam)
        return;

    connect(this, &App::appearenceChanged, this, &App::onAppearenceChanged, Qt::UniqueConnection);

    _vMic = _factory.vMic(&_settings);
    connect(_vMic, &VMic::onMessage, this, &App::onVCamMessage);
    _vMic->start();

    VMic* vMic = _vMic;
    // Runs on the virtual camera's thread; only stores the flag.
    connect(_vCam, &VCam::onClientsConnectedChanged, _vMic,
            [vMic](bool status) { vMic->setClientsConnected(status); }, Qt::DirectConnection);

    _camGrabber = _factory.cameraGrabber();

    recreateMainWindow();

    // Launch at login follows the stored switch on every start.
    setupAppToLauncAtStartup(_settings.getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin).toBool());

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
    if (_messageDepth > 0) {
        // A component's call may still be on the stack under the open box.
        _shutdownPending = true;
        return;
    }
    _permissionsWidget = nullptr;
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
    if (_trayIcon)
        _trayIcon->hide();
    // Changes a save interval had held back.
    _settings.flush();
    if (!_quitting) {
        _quitting = true;
        QCoreApplication::exit(_exitCode);
    }
}

void App::shutdownWithExitCode(int exitCode)
{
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
    s.themeChanged = [this] { updateAppIcon(); };
    s.desktopComposites = [] { return platform::desktopComposites(); };
    s.postProcessor = [this] { return _vCam ? _vCam->postProcessor() : std::shared_ptr<PostProcessor>(); };

    // The rows of the Audio and Settings pages.
    s.vMic = [this] { return _vMic; };
    s.checkForUpdate = [this]() -> std::optional<bool> {
        if (!_updateMgr)
            return std::nullopt;
        return _updateMgr->checkForUpdate(true);
    };
    s.connectUpdateRelay = [this](MainWidget* w) {
        connect(this, &App::onUpdaterStarted, w, &MainWidget::onUpdaterStarted);
        connect(this, &App::onUpdaterFinished, w, &MainWidget::onUpdaterFinished);
        connect(this, &App::onDownloaderStarted, w, &MainWidget::onDownloadProcessStarted);
        connect(this, &App::onDownloaderProgress, w, &MainWidget::onDownloadProgress);
        connect(this, &App::onDownloaderFinished, w, &MainWidget::onDownloadProcessFinished);
    };
    s.setLaunchAtLogin = [this](bool enabled) { setupAppToLauncAtStartup(enabled); };
    // Runs off the GUI thread: only the helper and the platform's seams.
    s.uninstall = [] {
        OSHelper helper;
        return helper.installAssetsPkg(QString::fromLatin1(OSHelper::kUninstallerPackage), QStringLiteral("/"), {});
    };
    s.isInstalled = [] { return App::isInstalled(); };
    return s;
}

void App::onAppearenceChanged()
{
    Theme::setDark(platform::services()->colorScheme->isDark());
    recreateMainWindow();
}

void App::showMainWindow()
{
    if (_mainWindow)
        _mainWindow->show();
}

void App::recreateMainWindow()
{
    qDebug() << "recreating main window";
    const bool visible = _mainWindow && _mainWindow->isVisible();
    MainWidget* old = _mainWindow;
    _mainWindow = _factory.mainWindow();
    _mainWindow->installEventFilter(this);
    _mainWindow->setVisible(visible);
    if (old) {
        old->close();
        delete old;
    }
}

BaseSettings* App::setMgr()
{
    return &_settings;
}

CameraGrabber* App::camGbr() const
{
    return _camGrabber;
}

VCam* App::vCam() const
{
    return _vCam;
}

VMic* App::vMic() const
{
    return _vMic;
}

UpdateManager* App::updateMgr() const
{
    return _updateMgr;
}

MainWidget* App::mainWindow() const
{
    return _mainWindow;
}

PermissionsWidget* App::permissionsWidget() const
{
    return _permissionsWidget;
}

void App::run(std::function<void()> f, int ms)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto schedule = [f = std::move(f), ms, app]() mutable { QTimer::singleShot(ms, app, std::move(f)); };
    if (QThread::currentThread() == app->thread())
        schedule();
    else
        QMetaObject::invokeMethod(app, std::move(schedule), Qt::QueuedConnection);
}

bool App::showMessage(const QString& text, const QString& noText, const QString& yesText,
                      const QString& informativeText)
{
    ++_messageDepth;
    const bool yes = MessageBox::exec({text, noText, yesText, informativeText});
    --_messageDepth;
    if (_messageDepth == 0 && _shutdownPending) {
        _shutdownPending = false;
        run([this] { shutdown(); }, 0);
    }
    return yes;
}

QString App::getVersionString()
{
    return QString::fromLatin1(core::kVersionString);
}

QString App::getAppTitle()
{
    return QString::fromLatin1(core::kAppTitle);
}

void App::buildTray()
{
    auto* menu = new QMenu(QString::fromLatin1(core::kAppName));
    QAction* open = menu->addAction(tr("Open"));
    _trayActions.insert(QStringLiteral("Open"), open);
    connect(open, &QAction::triggered, this, &App::showMainWindow);
    QAction* quitAction = menu->addAction(tr("Quit"));
    _trayActions.insert(QStringLiteral("Quit"), quitAction);
    connect(quitAction, &QAction::triggered, this, &App::shutdown);
    menu->addSeparator();
    menu->addAction(getAppTitle());
    connect(this, &QObject::destroyed, menu, [menu] { delete menu; });

    _trayIcon = new QSystemTrayIcon(this);
    setAppIcon(QStringLiteral(":/assets/app.png"));
    _trayIcon->setContextMenu(menu);
    _trayIcon->setVisible(true);
    // StatusNotifier hosts tell no icon rectangle, but the pointer is on the
    // icon when it is activated. Before the handler: a click shows the window there.
    connect(_trayIcon, &QSystemTrayIcon::activated, this, [this] {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            _trayClickedAt = QCursor::pos();
    });
    connect(_trayIcon, &QSystemTrayIcon::activated, this, &App::onTrayActivated);
}

void App::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        if (!_mainWindow)
            return;
        const bool justHidden = _hiddenOnDeactivation.isValid()
            && _hiddenOnDeactivation.elapsed() < _timing.trayClickAfterHideMs;
        _hiddenOnDeactivation.invalidate();
        if (!_mainWindow->isVisible() && justHidden)
            return;
        _mainWindow->setVisible(!_mainWindow->isVisible());
        return;
    }
    for (auto it = _trayActions.begin(); it != _trayActions.end(); ++it)
        it.value()->setText(tr(it.key().toUtf8().constData()));
}

void App::setAppIcon(const QString& path)
{
    if (!_trayIcon)
        return;
    const QImage image(path);
    _trayIcon->setIcon(QIcon(QPixmap::fromImage(
        image.scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
}

bool App::isRemovableBundleCopy(const QString& path, const QString& runningDir, const QString& installedDir,
                                const QString& executableName)
{
    return CommandLine::isRemovableBundleCopy(path, runningDir, installedDir, executableName);
}

void App::customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (const QtMessageHandler previous = g_previousHandler.load())
        previous(type, context, msg);
    else
        qt_message_output(type, context, msg);
}

// The names the window, the rows and the wizard call; the work lies in Theme,
// OSHelper and SystemIntegration.

QString App::getColorStr(UIElement e)
{
    return Theme::colorStr(e);
}

QColor App::getColor(UIElement e)
{
    return Theme::color(e);
}

bool App::isInDarkMode() const
{
    return Theme::isDark();
}

QFont App::getMainFont() const
{
    return Theme::mainFont();
}

void App::updateAppIcon() {}

QRect App::computePopupPlacingArea(QWidget* w) const
{
    if (!w || !_trayIcon)
        return {};
    Theme::PopupAnchor anchor;
    anchor.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    anchor.iconGeometry = _trayIcon->geometry();
    anchor.clickedAt = _trayClickedAt;
    anchor.cursor = QCursor::pos();
    QList<Theme::ScreenArea> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens << Theme::ScreenArea{primary->geometry(), primary->availableGeometry()};
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens << Theme::ScreenArea{screen->geometry(), screen->availableGeometry()};
    }
    return Theme::placePopup(anchor, w->size(), screens);
}

QRect App::placePopup(const QRect& iconGeometry, const QSize& size, const QRect& available, bool trayAvailable)
{
    return Theme::placePopup(iconGeometry, size, available, trayAvailable);
}

int App::getOSMajorVersion()
{
    return SystemIntegration::osVersionPart(0);
}

int App::getOSMinorVersion()
{
    return SystemIntegration::osVersionPart(1);
}

int App::getOSBuildVersion()
{
    return SystemIntegration::osVersionPart(2);
}

bool App::isRunningFromApplicationsFolder()
{
    return OSHelper::isRunningFromApplicationsFolder();
}

bool App::isInstalled()
{
    return OSHelper::isInstalled();
}

bool App::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::ApplicationActivate) {
        if (_mainWindow)
            _mainWindow->show();
    } else if (event->type() == QEvent::ApplicationDeactivate) {
        // Without a tray the window is the only way back in: keep it.
        if (_mainWindow && _mainWindow->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
            _mainWindow->hide();
            _hiddenOnDeactivation.start();
        }
    }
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
    if (event->type() == QEvent::Wheel && _mainWindow && qobject_cast<QSlider*>(watched)) {
        _mainWindow->forwardMouseWheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

void App::openSystemCameraSettings()
{
    SystemIntegration::openCameraSettings();
}

void App::openSystemMicrophoneSettings()
{
    SystemIntegration::openMicrophoneSettings();
}

void App::openSystemExtensionSettings()
{
    SystemIntegration::openExtensionSettings(_timing.extensionPaneRepeatMs);
}

void App::setupAppToLauncAtStartup(bool status)
{
    SystemIntegration::setLaunchAtLogin(status);
}
