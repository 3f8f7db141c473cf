#include "app/App.h"

#include "gui/MainWidget.h"
#include "media/CameraGrabber.h"
#include "media/VCam.h"
#include "media/VMic.h"
#include "platform/ColorScheme.h"
#include "platform/InstallRoot.h"
#include "platform/LoginItems.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLinks.h"
#include "setup/OSHelper.h"
#include "setup/PermissionsWidget.h"
#include "setup/UpdateManager.h"

#include <QAction>
#include <QColor>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <memory>

namespace {

QMutex g_configMutex;
App::Factory g_factory;
App::Timing g_timing;
App::MessagePresenter g_presenter;

std::atomic<QtMessageHandler> g_previousHandler{nullptr};

QString lockFilePath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).absoluteFilePath(QStringLiteral("%1.lock").arg(QStringLiteral("Tessary")));
}

App::Factory defaultFactory()
{
    App::Factory f;
    f.wizard = [] { return new PermissionsWidget(nullptr); };
    f.vCam = [](BaseSettings* s) { return new VCam(s, nullptr); };
    f.vMic = [](BaseSettings* s) { return new VMic(s, nullptr); };
    f.cameraGrabber = [] { return new CameraGrabber(nullptr); };
    f.mainWindow = [] { return new MainWidget(nullptr); };
    f.updateManager = [] { return new UpdateManager(nullptr); };
    return f;
}

// Reads a base-10 int of at least 1; 0 otherwise.
int positiveMs(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok && value >= 1 ? value : 0;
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
    QMutexLocker lock(&g_configMutex);
    g_presenter = std::move(presenter);
}

App::App(int& argc, char** argv, int flags)
    : QApplication(argc, argv, flags)
    , _lockFile(lockFilePath())
{
    Q_INIT_RESOURCE(tessary);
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
    setApplicationDisplayName(QStringLiteral("TessaryControl"));
    setApplicationName(QStringLiteral("TessaryControl"));
    setApplicationVersion(getVersionString());

    _darkMode = platform::services()->colorScheme->isDark();

    if (argc >= 2) {
        qDebug() << "argc" << argc;
        for (int i = 0; i < argc; ++i)
            qDebug() << argv[i];

        QCommandLineParser parser;
        const QCommandLineOption sleepOption(QStringList{QStringLiteral("s"), QStringLiteral("sleep")},
                                             QStringLiteral("Sleep Time before launch in ms"), QStringLiteral("sleep"));
        const QCommandLineOption bundleOption(QStringList{QStringLiteral("b"), QStringLiteral("bundle")},
                                              QStringLiteral("Bundle to delete"), QStringLiteral("bundle"));
        const QCommandLineOption quitOption(QStringList{QStringLiteral("q"), QStringLiteral("quit")},
                                            QStringLiteral("Quits the app after waiting for ms"), QStringLiteral("quit"));
        const QCommandLineOption uninstallOption(QStringList{QStringLiteral("u"), QStringLiteral("uninstall")},
                                                 QStringLiteral("Uninstalls extension"));
        parser.addOption(sleepOption);
        parser.addOption(bundleOption);
        parser.addOption(quitOption);
        parser.addOption(uninstallOption);
        parser.process(arguments());

        const QString sleepValue = parser.value(sleepOption);
        const QString quitValue = parser.value(quitOption);
        const QString bundleValue = parser.value(bundleOption);

        if (parser.isSet(uninstallOption)) {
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

        if (!sleepValue.isEmpty()) {
            qDebug() << "Found sleep arg" << sleepValue;
            if (const int ms = positiveMs(sleepValue))
                QThread::msleep(static_cast<unsigned long>(ms));
        }

        if (!bundleValue.isEmpty()) {
            qDebug() << "Found bundle arg" << bundleValue;
            removeBundle(bundleValue);
        }

        if (!quitValue.isEmpty()) {
            qDebug() << "Found quit arg" << quitValue;
            if (const int ms = positiveMs(quitValue)) {
                _singleInstance = true;
                run([this] { shutdown(); }, ms);
                return;
            }
        }
    }

    _singleInstance = _lockFile.tryLock(100);
    if (!_singleInstance)
        return;

    startup();
    buildTray();
    connect(this, &QCoreApplication::aboutToQuit, this, &App::shutdown);
}

App::~App()
{
    shutdown();
    delete _wizard.data();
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

void App::startup()
{
    const QtMessageHandler previous = qInstallMessageHandler(&App::customMessageHandler);
    if (previous != &App::customMessageHandler)
        g_previousHandler = previous;

    connect(platform::services()->colorScheme.get(), &platform::ColorScheme::darkChanged, this, [this](bool dark) {
        if (dark == _darkMode)
            return;
        _darkMode = dark;
        emit appearenceChanged();
    });

    _permissionsWidget = _factory.wizard();
    _wizard = _permissionsWidget;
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
    // Update dialogs. The offered version comes from the network: escaped.
    connect(_updateMgr, &UpdateManager::onNewUpdateAvailable, this, [this](const UpdateManager::UpdateInfo& ui) {
        const QString text = QStringLiteral("%1 (v%2).<br>%3<br><br>")
                                 .arg(tr("There is a new update available"), ui.version.toHtmlEscaped(),
                                      ui.mandatory ? tr("The update will start right away.")
                                                   : tr("Would you like to install now?"));
        const QPointer<UpdateManager> manager = _updateMgr;
        const bool yes = showMessage(text, ui.mandatory ? QString() : tr("No"), ui.mandatory ? tr("Ok") : tr("Yes"),
                                     QStringLiteral("(%1)").arg(tr("download will be done in background")));
        if (!yes && !ui.mandatory)
            return;
        // Queued behind a shutdown requested while the box was open.
        run([this, manager, ui] {
            if (_quitting || !manager)
                return;
            manager->downloadInstaller(ui);
        }, 0);
    });
    connect(_updateMgr, &UpdateManager::onCheckForUpdateError, this, [this](UpdateManager::UpdateError error) {
        if (_quitting || _shutdownPending) // the manager reports its interruption while being shut down
            return;
        showMessage(QStringLiteral("%1 (%2).<br>%3")
                        .arg(tr("There was an error while checking for updates"), UpdateManager::errorToString(error),
                             tr("Please try again later.")),
                    QString(), tr("Ok"), QString());
    });
    connect(_updateMgr, &UpdateManager::onUpdateError, this, [this](UpdateManager::UpdateError error) {
        if (_quitting || _shutdownPending) // the manager reports its interruption while being shut down
            return;
        showMessage(QStringLiteral("%1 (%2).<br>%3")
                        .arg(tr("There was an error while updating"), UpdateManager::errorToString(error),
                             tr("Please try again later.")),
                    QString(), tr("Ok"), QString());
    });
    connect(_updateMgr, &UpdateManager::onDownloadFinished, this, [this](const QString& filepath) {
        showMessage(tr("The update file was successfully downloaded and it will be installed."), QString(), tr("Ok"),
                    QString());
        if (_mainWindow)
            _mainWindow->hide();
        const QPointer<UpdateManager> manager = _updateMgr;
        run([this, manager, filepath] {
            if (_quitting || !manager)
                return;
            manager->runInstaller(filepath);
        }, 1);
    });
    connect(_updateMgr, &UpdateManager::onCheckForUpdatesStarted, this, [this] {
        qDebug() << "App::onCheckForUpdatesStarted";
        emit onUpdaterStarted();
    });
    connect(_updateMgr, &UpdateManager::onCheckForUpdatesFinished, this, [this] {
        qDebug() << "App::onCheckForUpdatesFinished";
        emit onUpdaterFinished();
    });
    connect(_updateMgr, &UpdateManager::onDownloadProcessStarted, this, [this] {
        qDebug() << "App::onDownloadProcessStarted";
        emit onDownloaderStarted();
    });
    connect(_updateMgr, &UpdateManager::onDownloadProgress, this, [this](float perc) {
        qDebug() << "App::onDownloadProgress";
        emit onDownloaderProgress(perc);
    });
    connect(_updateMgr, &UpdateManager::onDownloadProcessFinished, this, [this] {
        qDebug() << "App::onDownloadProcessFinished";
        emit onDownloaderFinished();
    });
    connect(_updateMgr, &UpdateManager::onNoUpdatesAvailable, this, [this] {
        showMessage(tr("You are running the latest version."), QString(), tr("Ok"), QString());
    });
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
    if (!_quitting) {
        _quitting = true;
        QCoreApplication::quit();
    }
}

void App::onAppearenceChanged()
{
    _darkMode = platform::services()->colorScheme->isDark();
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
    MessagePresenter presenter;
    {
        QMutexLocker lock(&g_configMutex);
        presenter = g_presenter;
    }
    const MessageRequest request{text, noText, yesText, informativeText};
    bool yes = false;
    ++_messageDepth;
    if (presenter) {
        yes = presenter(request);
    } else if (qEnvironmentVariableIsSet("TESSARY_MESSAGE_ANSWER")) {
        // Headless runs of the real binary: log the box and answer it.
        qInfo().noquote() << "message box:" << text;
        yes = qEnvironmentVariable("TESSARY_MESSAGE_ANSWER").compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    } else {
        QMessageBox box;
        box.setText(QString(text).replace(QStringLiteral("<br>"), QStringLiteral("\n")));
        box.setInformativeText(informativeText);
        box.setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        if (!noText.isEmpty())
            box.addButton(noText, QMessageBox::NoRole);
        QPushButton* yesButton = box.addButton(yesText, QMessageBox::YesRole);
        box.setDefaultButton(yesButton);
        box.exec();
        yes = box.clickedButton() == yesButton;
    }
    --_messageDepth;
    if (_messageDepth == 0 && _shutdownPending) {
        _shutdownPending = false;
        run([this] { shutdown(); }, 0);
    }
    return yes;
}

QString App::getVersionString()
{
    return QStringLiteral("v%1.%2.%3").arg(QStringLiteral("0"), QStringLiteral("25"), QStringLiteral("4"));
}

QString App::getAppTitle()
{
    return QStringLiteral("%1 %2%3").arg(QStringLiteral("TessaryControl"), getVersionString(),
                                         QStringLiteral(" - Public Beta"));
}

void App::buildTray()
{
    auto* menu = new QMenu(QStringLiteral("TessaryControl"));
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
    connect(_trayIcon, &QSystemTrayIcon::activated, this, &App::onTrayActivated);
}

void App::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        if (_mainWindow)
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
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo info(path);
    // Canonical: it exists and names itself without symbolic links, "." or "..".
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || canonical != path || !info.isDir())
        return false;
    const QFileInfo executable(QDir(canonical).filePath(executableName));
    if (executable.isSymLink() || !executable.isFile() || !executable.isExecutable())
        return false;
    auto sameOrInside = [&canonical](const QString& other) {
        if (other.isEmpty())
            return false;
        const QString c = QFileInfo(other).canonicalFilePath();
        const QString o = c.isEmpty() ? QDir::cleanPath(other) : c;
        return o == canonical || o.startsWith(canonical + QLatin1Char('/'));
    };
    return !sameOrInside(runningDir) && !sameOrInside(installedDir);
}

void App::removeBundle(const QString& path)
{
    const QString runningDir = QCoreApplication::applicationDirPath();
    const QString executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!isRemovableBundleCopy(path, runningDir, OSHelper::getInstallationBundlePath(), executableName)) {
        qWarning().noquote() << "Refusing to delete" << path
                             << "- not an absolute, canonical copy of this application other than the running or installed one";
        return;
    }
    if (!QProcess::startDetached(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"), path}))
        qDebug() << "Failed to start the rm command.";
}

void App::customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (const QtMessageHandler previous = g_previousHandler.load())
        previous(type, context, msg);
    else
        qt_message_output(type, context, msg);
}

namespace {

// Light, dark.
const QMap<App::UIElement, QPair<QString, QString>> _uiColors = {
    {App::WindowBackground, {"#ffffff", "#2d2d2f"}},
    {App::PopupBackground, {"#e0ffffff", "#e02d2d2f"}},
    {App::PanelBackground, {"#ececed", "#2e2e30"}},
    {App::PopupBorder, {"#e0ececed", "#e02e2e30"}},
    {App::Separator, {"#d0d0d0", "#222222"}},
    {App::Text, {"#474749", "#ffffff"}},
    {App::InputText, {"#474749", "#474749"}},
    {App::SliderFill, {"#d8d8d8", "#d0d0d0"}},
    {App::SliderGroove, {"#8d8d8d", "#8d8d8d"}},
    {App::SliderHandle, {"#ffffff", "#ffffff"}},
    {App::ToolIcon, {"#474749", "#cbcbcb"}},
    {App::Accent, {"#0064da", "#0064da"}},
    {App::ButtonBackground, {"#d8d8d8", "#2e2e30"}},
    {App::ButtonText, {"#474749", "#ffffff"}},
    {App::UpdateButtonBackground, {"#d8d8d8", "#8d8d8d"}},
    {App::UpdateButtonText, {"#474749", "#ffffff"}},
};

} // namespace

QString App::getColorStr(UIElement e)
{
    const auto it = _uiColors.constFind(e);
    if (it == _uiColors.constEnd())
        return {};
    const App* app = instance();
    return app && app->_darkMode ? it->second : it->first;
}

QColor App::getColor(UIElement e)
{
    return QColor::fromString(getColorStr(e));
}

bool App::isInDarkMode() const
{
    return _darkMode;
}

QFont App::getMainFont() const
{
    return QApplication::font();
}

void App::updateAppIcon() {}

QRect App::computePopupPlacingArea(QWidget* w) const
{
    if (!w || !_trayIcon)
        return {};
    const QRect icon = _trayIcon->geometry();
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return placePopup(icon, w->size(), screen->availableGeometry());
}

QRect App::placePopup(const QRect& iconGeometry, const QSize& size, const QRect& available)
{
    const QPoint anchor = iconGeometry.isEmpty() ? QPoint(available.right(), available.bottom())
                                                 : QPoint(iconGeometry.left(), iconGeometry.bottom());
    QRect r(anchor, size);
    if (r.right() > available.right())
        r.moveLeft(r.left() - (r.right() - available.right()));
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.bottom() > available.bottom())
        r.moveTop(r.top() - (r.bottom() - available.bottom()));
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

int App::versionPart(const QString& productVersion, int index)
{
    const QStringList parts = productVersion.split(QLatin1Char('.'));
    if (index < 0 || index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

int App::getOSMajorVersion()
{
    return versionPart(platform::services()->systemInfo->productVersion(), 0);
}

int App::getOSMinorVersion()
{
    return versionPart(platform::services()->systemInfo->productVersion(), 1);
}

int App::getOSBuildVersion()
{
    return versionPart(platform::services()->systemInfo->productVersion(), 2);
}

bool App::isRunningFromApplicationsFolder()
{
    return platform::services()->installRoot->contains(QCoreApplication::applicationDirPath());
}

bool App::isInstalled()
{
    return QFileInfo::exists(OSHelper::getInstallationBundlePath());
}

bool App::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::ApplicationActivate) {
        if (_mainWindow)
            _mainWindow->show();
    } else if (event->type() == QEvent::ApplicationDeactivate) {
        // Without a tray the window is the only way back in: keep it.
        if (_mainWindow && QSystemTrayIcon::isSystemTrayAvailable())
            _mainWindow->hide();
    }
    return QApplication::notify(receiver, event);
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && _mainWindow && qobject_cast<QSlider*>(watched)) {
        _mainWindow->forwardMouseWheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

void App::openSystemCameraSettings()
{
    platform::services()->systemLinks->openAddress(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"));
}

void App::openSystemMicrophoneSettings()
{
    platform::services()->systemLinks->openAddress(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
}

void App::openSystemExtensionSettings()
{
    const auto links = platform::services()->systemLinks;
    if (getOSMajorVersion() > 14) {
        const QString address = QStringLiteral("x-apple.systempreferences:com.apple.ExtensionsPreferences");
        links->openAddress(address);
        // The pane may open behind the prompt that sent the user here: ask again.
        run([links, address] { links->openAddress(address); }, _timing.extensionPaneRepeatMs);
    } else {
        links->openAddress(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?General"));
    }
}

void App::setupAppToLauncAtStartup(bool status)
{
    const auto loginItems = platform::services()->loginItems;
    QString error;
    if (status) {
        if (loginItems->registerApp(&error))
            qInfo() << "SMAppService: Login item was successfully added.";
        else
            qWarning().noquote() << "SMAppService: Failed to add login item:" << error;
    } else {
        if (loginItems->unregisterApp(&error))
            qInfo() << "SMAppService: Login item was successfully removed.";
        else
            qWarning().noquote() << "SMAppService: Failed to remove login item:" << error;
    }
}
