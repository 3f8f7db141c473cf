/*
 * A setup wizard window walks the user through five steps: camera access, microphone access, a
 * virtual audio driver, a camera extension, and placing the app in the install root. A map of done
 * flags keyed by Page is filled at construction. Each panel's poll timer refreshes it, and a
 * page-wide timer switches to the finished page once every flag is true. Privileged work runs
 * through a shared OSHelper inside BlockingTask. _busy counts runs and message boxes still open,
 * so the window refuses to close meanwhile. start() must be called to build and show the window.
 */
#include "setup/PermissionsWidget.h"

#include "core/Version.h"
#include "gui/BlockingTask.h"
#include "gui/ClickableLabel.h"
#include "gui/MessageBox.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "media/VCam.h"
#include "platform/InstallRoot.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/VirtualAudioDriver.h"
#include "setup/OSHelper.h"
#include "setup/SystemIntegration.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>


namespace {

using Kind = platform::Permissions::Kind;
using Status = platform::Permissions::Status;

// Counted on the GUI thread only.
int g_extensionInstallAttempts = 0;

// Joined with translated text in the titles and messages below.
const QString kProductName = QStringLiteral("TessaryControl");

// Only reads the current state and never asks. Without a permissions service, every access step
// reads as Denied and so counts as not done.
Status accessStatus(Kind kind)
{
    const auto permissions = platform::services()->permissions;
    return permissions ? permissions->check(kind) : Status::Denied;
}

// Asks the system for access; the answer runs on the GUI thread, and only
// while the wizard still exists.
void askAccess(PermissionsWidget* wizard, Kind kind, std::function<void(Status)> onAnswer)
{
    const auto permissions = platform::services()->permissions;
    // With no permissions service nothing is asked, and onAnswer is never called.
    if (!permissions)
        return;
    // Tracks the wizard so that an answer arriving after it is destroyed is dropped instead of
    // touching a dead object.
    QPointer<PermissionsWidget> self(wizard);
    // Whatever thread the request answers on, the queued call on the application object makes
    // onAnswer run in the GUI thread's event loop.
    permissions->request(kind, [self, onAnswer = std::move(onAnswer)](Status status) {
        QCoreApplication* app = QCoreApplication::instance();
        // During shutdown there is no application object to queue on, so the answer is dropped.
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, onAnswer, status] {
                // Checked when the queued call runs, not when the answer arrives, because the
                // wizard can go away in between.
                if (self)
                    onAnswer(status);
            },
            Qt::QueuedConnection);
    });
}

// "Applications" on Linux: the folder the installed copy goes into.
QString installRootName()
{
    return platform::services()->installRoot->rootPath();
}

QString uninstallQuestion()
{
    return PermissionsWidget::tr("It seems you already have a version installed.\nPlease update the software using the "
                                 "already installed app or uninstall first.\nWould you like to uninstall now?");
}

QString uninstallError()
{
    // The text holds %1 twice; a single arg() fills both with the install root path.
    return PermissionsWidget::tr("There was an error while trying to uninstall the app from %1.\nPlease try to "
                                 "remove it manually from the %1 folder.")
        .arg(installRootName());
}

// Every title uses the theme's text colour with no border and a transparent background; callers
// choose only the size and weight.
void styleTitle(QLabel* label, const QString& size, const QString& weight)
{
    gui::setTextEditTitleStyle(label, Theme::colorStr(Theme::Text), size, weight, QStringLiteral("0px solid gray"),
                               QStringLiteral("transparent"));
}

void styleButton(QPushButton* button)
{
    gui::setTextButtonStyle(button, gui::gts(gui::TextSize::Normal), Theme::colorStr(Theme::ButtonText),
                            QStringLiteral("600"), QStringLiteral("8px 12px 8px 12px"),
                            Theme::colorStr(Theme::ButtonBackground), QStringLiteral("transparent"), false);
}

} // namespace

// Empty Services means the real message box, QCoreApplication::exit and SystemIntegration's
// settings openers are used.
PermissionsWidget::PermissionsWidget(QWidget* parent)
    : PermissionsWidget(Services{}, parent)
{
}

PermissionsWidget::PermissionsWidget(Services services, QWidget* parent)
    : QWidget(parent)
    , _services(std::move(services))
{
    // All five steps get a stored flag before any UI exists, so allPermissionsCleared sees every
    // key from the start. Permissions and Finished are pages, not steps, and get no flag.
    for (Page step : {Camera, Microphone, Extension, AudioDriver, ApplicationsFolder})
        updateFlag(step);
    // Shared ownership lets runPrivileged hand the background task its own reference to the
    // helper.
    _osHelper = std::make_shared<OSHelper>();
}

PermissionsWidget::~PermissionsWidget()
{
    qDebug() << "PermissionsWidget DCTOR!";
}

// The counter is process-wide, so attempts made from any wizard instance add up.
int PermissionsWidget::extensionInstallAttempts()
{
    return g_extensionInstallAttempts;
}

void PermissionsWidget::resetExtensionInstallAttempts()
{
    g_extensionInstallAttempts = 0;
}

// Each step's flag comes from the system's current state, not from what the user answered.
bool PermissionsWidget::computeFlag(Page step) const
{
    switch (step) {
    case Camera:
        return accessStatus(Kind::Camera) == Status::Granted;
    case Microphone:
        return accessStatus(Kind::Microphone) == Status::Granted;
    case Extension:
        return VCam::isExtensionInstalled();
    case AudioDriver: {
        // The device the virtual microphone plays into, as the system reports it.
        const auto driver = platform::services()->virtualAudioDriver;
        return driver && driver->isInstalled();
    }
    case ApplicationsFolder:
        return OSHelper::isRunningFromApplicationsFolder();
    default:
        // The Permissions and Finished pages are never done steps.
        return false;
    }
}

// Both stores and returns the flag, so a panel probe refreshes the map and learns the answer in
// one call.
bool PermissionsWidget::updateFlag(Page step)
{
    const bool done = computeFlag(step);
    _permissions[step] = done;
    return done;
}

bool PermissionsWidget::permission(Page step) const
{
    // A step that was never probed counts as not done.
    return _permissions.value(step, false);
}

// Since the constructor stores all five steps, this is true only when all five are done. An empty
// map would also give true.
bool PermissionsWidget::allPermissionsCleared() const
{
    for (bool done : _permissions)
        if (!done)
            return false;
    return true;
}

void PermissionsWidget::requestAllPermissions(std::function<void(bool)> callback)
{
    // Outside the install root nothing is asked. The stored ApplicationsFolder flag is then false,
    // so the callback gets false.
    if (!OSHelper::isRunningFromApplicationsFolder()) {
        callback(allPermissionsCleared());
        return;
    }
    // Camera is asked first and microphone only after camera is granted. A denial ends the chain
    // with false. Because askAccess drops answers once the wizard is gone, capturing this raw does
    // not outlive it.
    askAccess(this, Kind::Camera, [this, callback](Status camera) {
        _permissions[Camera] = camera == Status::Granted;
        if (!_permissions[Camera]) {
            callback(false);
            return;
        }
        askAccess(this, Kind::Microphone, [this, callback](Status microphone) {
            _permissions[Microphone] = microphone == Status::Granted;
            if (!_permissions[Microphone]) {
                callback(false);
                return;
            }
            // The remaining steps are only re-probed here, never installed.
            for (Page step : {Extension, AudioDriver, ApplicationsFolder})
                updateFlag(step);
            callback(allPermissionsCleared());
        });
    });
}

void PermissionsWidget::start()
{
    setWindowIcon(QIcon(QStringLiteral(":/assets/app.ico")));
    setWindowTitle(tr("Setup ") + QString::fromLatin1(core::kAppTitle));
    setWindowFlags(Qt::Window);
    setFont(Theme::mainFont());
    setObjectName(QStringLiteral("PermissionsWidget"));
    setStyleSheet(QStringLiteral("#PermissionsWidget { background: transparent; border: none; }"));

    // Another copy is installed and this one runs from elsewhere: no wizard UI is built, and the
    // uninstall offer decides how the application ends.
    if (!OSHelper::isRunningFromApplicationsFolder() && OSHelper::isInstalled()) {
        offerUninstall();
        return;
    }

    // createUi must come first because it creates _mainStack, which the layout adds.
    createUi();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_mainStack);
    showPage(Permissions);
    _mainStack->setFocus();
    show();
    bringToFront();
}

// Only the question is shown; the application ends in every outcome, and
// only once the helper has answered.
void PermissionsWidget::offerUninstall()
{
    // message() returns true only for the second button, here "Yes".
    if (!message(uninstallQuestion(), QStringLiteral("No"), QStringLiteral("Yes"))) {
        exitApplication(0);
        return;
    }
    // Runs directly on the calling thread, not through runPrivileged, so nothing else in this
    // wizard runs until the helper answers. The "/" target is not passed on, as OSHelper states.
    const bool removed
        = _osHelper->installAssetsPkg(QString::fromLatin1(OSHelper::kUninstallerPackage), QStringLiteral("/"), {});
    // Both must hold: the helper reports success and nothing is left at the installed path. A
    // success while the folder still exists falls through to the error box and exit code 1.
    if (removed && !OSHelper::isInstalled()) {
        exitApplication(0);
        return;
    }
    message(uninstallError(), QString(), QStringLiteral("Ok"));
    // The other copy is still there: the run failed, and says so.
    exitApplication(1);
}

// raise and activateWindow are combined with forceWindowToBeInFront, which receives the native
// window id.
void PermissionsWidget::bringToFront()
{
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    gui::forceWindowToBeInFront(static_cast<long long>(winId()));
}

void PermissionsWidget::closeEvent(QCloseEvent* event)
{
    // A privileged run or a box of this wizard is still under way: it
    // decides first.
    if (_busy > 0) {
        // Ignoring the event keeps the window open, so a blocking run or box never returns into a
        // closed wizard.
        event->ignore();
        return;
    }
    // A close on an already hidden window is accepted without emitting finished again, so finished
    // fires once per showing.
    const bool wasVisible = isVisible();
    hide();
    event->accept();
    if (!wasVisible)
        return;
    // Deferred by a timer with this as context, so listeners run after the close completes, and
    // the emission is dropped if the wizard is destroyed first.
    QTimer::singleShot(1, this, [this] { emit finished(allPermissionsCleared()); });
}

bool PermissionsWidget::isBusy() const
{
    // Any modal widget in the application counts, not only those opened by this wizard.
    return _busy > 0 || QApplication::activeModalWidget() != nullptr;
}

bool PermissionsWidget::message(const QString& text, const QString& noText, const QString& yesText)
{
    // Raised for the whole time the box is open, so closeEvent refuses meanwhile and onFinishPoll
    // does not raise the window over it.
    ++_busy;
    const bool yes = _services.showMessage ? _services.showMessage(text, noText, yesText, QString())
                                           : MessageBox::exec({text, noText, yesText, QString()});
    --_busy;
    return yes;
}

void PermissionsWidget::exitApplication(int exitCode)
{
    // QCoreApplication::exit only asks the event loop to stop and returns, so callers return right
    // after calling this.
    if (_services.exit)
        _services.exit(exitCode);
    else
        QCoreApplication::exit(exitCode);
}

bool PermissionsWidget::runPrivileged(const std::function<bool(OSHelper&)>& work)
{
    // The task gets its own copy of the shared helper, so the OSHelper outlives the wizard if the
    // wizard is destroyed while the task blocks.
    auto helper = _osHelper;
    QPointer<PermissionsWidget> self(this);
    ++_busy;
    const bool result = BlockingTask::run(this, [helper, work] { return work(*helper); });
    // The wizard can be gone when the task returns. _busy is decremented only if the wizard still
    // exists.
    if (self)
        --_busy;
    return result;
}

void PermissionsWidget::showPage(Page page)
{
    // Page values are used directly as stack indices, so createUi's addPage order must match them.
    // A call for the page already showing does nothing, including moving the focus.
    if (!_mainStack || _mainStack->currentIndex() == page)
        return;
    _mainStack->setCurrentIndex(page);
    // A page with a button starts with the focus on it: Space or Return goes on.
    if (QPushButton* button = pageButton())
        button->setFocus(Qt::OtherFocusReason);
}

QPushButton* PermissionsWidget::pageButton() const
{
    // Returns the first push button on the current page. Tutorial pages and the finished page each
    // hold one.
    QWidget* page = _mainStack ? _mainStack->currentWidget() : nullptr;
    return page ? page->findChild<QPushButton*>() : nullptr;
}

void PermissionsWidget::keyPressEvent(QKeyEvent* event)
{
    // Return and the keypad's Enter both click the current page's button, but only while it is
    // enabled; every other key goes to QWidget's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QPushButton* button = pageButton(); button && button->isEnabled()) {
            event->accept();
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- Window and permissions page ---------------------------------------------

void PermissionsWidget::createUi()
{
    // The pages' layouts and the tutorial animation size are laid out for this fixed window size.
    setFixedSize(480, 620);
    _mainStack = new QStackedWidget;
    _mainStack->setObjectName(QStringLiteral("_mainStack"));
    _mainStack->setStyleSheet(
        QStringLiteral("#_mainStack { background: blue; border: 1px solid transparent; border-radius: 11px;}"));
    _mainStack->setAttribute(Qt::WA_TranslucentBackground);
    _mainStack->setAttribute(Qt::WA_OpaquePaintEvent);
    _mainStack->setAttribute(Qt::WA_NoSystemBackground);
    _mainStack->setAutoFillBackground(false);
    _mainStack->setContentsMargins(0, 0, 0, 0);

    // This order gives the stack indices Permissions, Camera, Microphone, Extension, Finished,
    // which showPage and probeAndLeave rely on.
    addPage(createPermissionsPage());
    addPage(createCameraPage());
    addPage(createMicrophonePage());
    addPage(createExtensionPage());
    addPage(createFinishedPage());
}

void PermissionsWidget::addPage(QWidget* page)
{
    // Named from the count before adding: the first page is "page1", the fifth "page5". The name
    // serves as the stylesheet selector.
    const QString name = QStringLiteral("page%1").arg(_mainStack->count() + 1);
    page->setObjectName(name);
    // Appends to any stylesheet the page already has, using the window background colour lightened
    // to 150%.
    page->setStyleSheet(page->styleSheet()
                        + QStringLiteral("#%1 { background: %2; border: none; } ")
                              .arg(name, Theme::color(Theme::WindowBackground).lighter(150).name()));
    _mainStack->addWidget(page);
}

QWidget* PermissionsWidget::createPermissionsPage()
{
    auto* page = new QFrame;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 10, 30, 10);
    layout->addStretch(1000);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon_label"));
    gui::setIconLabel(icon, 80, QStringLiteral(":/assets/app_blue"), false);
    layout->addWidget(icon, 0, Qt::AlignCenter);

    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("title_label"));
    title->setContentsMargins(5, 5, 5, 5);
    styleTitle(title, gui::gts(gui::TextSize::Normal), QStringLiteral("400"));
    title->setText(kProductName + QLatin1Char(' ')
                   + tr("needs your permission to access<br>certain features on your computer"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addStretch(1000);

    // Each panel takes a probe that returns whether the step is done, and a request action run on
    // click. The driver and install panels only probe; they never leave a tutorial page.
    layout->addWidget(createPermissionPanel(
        QStringLiteral(":/assets/icon_volume"), QStringLiteral("Virtual Audio Driver"),
        QStringLiteral("Install Tessary vMicrophone for post-processing effects"),
        [this] { return updateFlag(AudioDriver); }, [this] { installAudioDriver(); }));
    layout->addWidget(createPermissionPanel(
        QStringLiteral(":/assets/permissions/applications"), QStringLiteral("Install"),
        QStringLiteral("Move to %1").arg(installRootName()), [this] { return updateFlag(ApplicationsFolder); },
        [this] { moveToApplications(); }));
    // Access and the virtual camera only mean something for the installed copy.
    const bool installed = _permissions.value(ApplicationsFolder);
    QWidget* camera = createPermissionPanel(
        QStringLiteral(":/assets/permissions/camera"), QStringLiteral("Camera"),
        QStringLiteral("Use your Tessary device camera"), [this] { return probeAndLeave(Camera); },
        [this] { requestAccess(Camera); });
    // Decided once, when the page is built. Outside the install root these three panels stay
    // disabled for the whole run.
    gui::enableChildren(camera, installed, {});
    layout->addWidget(camera);
    QWidget* microphone = createPermissionPanel(
        QStringLiteral(":/assets/permissions/microphone"), QStringLiteral("Microphone"),
        QStringLiteral("Use your Tessary device microphone"), [this] { return probeAndLeave(Microphone); },
        [this] { requestAccess(Microphone); });
    gui::enableChildren(microphone, installed, {});
    layout->addWidget(microphone);
    QWidget* extension = createPermissionPanel(
        QStringLiteral(":/assets/permissions/extension"), QStringLiteral("Camera Extension"),
        QStringLiteral("Install Tessary vCamera for post-processing effects"),
        [this] { return probeAndLeave(Extension); }, [this] { installExtension(); });
    gui::enableChildren(extension, installed, {});
    layout->addWidget(extension);
    layout->addStretch(1000);

    // Parented to the layout, so the timer is destroyed with the page. Its interval comes from
    // Services.
    auto* finishPollTimer = new QTimer(layout);
    finishPollTimer->setObjectName(QStringLiteral("finishPollTimer"));
    connect(finishPollTimer, &QTimer::timeout, this, &PermissionsWidget::onFinishPoll);
    finishPollTimer->start(_services.finishPollIntervalMs);
    return page;
}

bool PermissionsWidget::probeAndLeave(Page step)
{
    // Leaves the step's tutorial page as soon as the step is done. This relies on Camera,
    // Microphone and Extension being equal to their stack indices.
    const bool done = updateFlag(step);
    if (done && _mainStack && _mainStack->currentIndex() == step)
        showPage(Permissions);
    return done;
}

void PermissionsWidget::onFinishPoll()
{
    // Runs on every tick; once every flag is true, showPage(Finished) becomes a no-op after the
    // first switch.
    if (!allPermissionsCleared())
        return;
    showPage(Finished);
    // Once, and never over a box the user still has to answer.
    if (!_raisedOnFinish && !isBusy()) {
        _raisedOnFinish = true;
        bringToFront();
    }
}

// ---- Step requests -----------------------------------------------------------

void PermissionsWidget::requestAccess(Page step)
{
    // Any step other than Camera is treated as Microphone.
    const Kind kind = step == Camera ? Kind::Camera : Kind::Microphone;
    // The tutorial page stays up while the system asks.
    showPage(step);
    askAccess(this, kind, [this, kind](Status) {
        // The system's state decides, not the answer alone.
        const Status status = accessStatus(kind);
        // Granted returns to the list. Denied opens the matching system settings so access can be
        // granted there. Any other status leaves the tutorial page showing.
        if (status == Status::Granted) {
            showPage(Permissions);
        } else if (status == Status::Denied) {
            auto open = kind == Kind::Camera ? _services.openCameraSettings : _services.openMicrophoneSettings;
            if (open)
                open();
            else if (kind == Kind::Camera)
                SystemIntegration::openCameraSettings();
            else
                SystemIntegration::openMicrophoneSettings();
        }
    });
}

void PermissionsWidget::installAudioDriver()
{
    QPointer<PermissionsWidget> self(this);
    // The package install runs through runPrivileged, so the window refuses to close until the
    // helper answers.
    const bool ok = runPrivileged([](OSHelper& helper) {
        return helper.installAssetsPkg(QString::fromLatin1(OSHelper::kDriverPackage), QStringLiteral("/"), {});
    });
    // On success nothing is shown; the panel's poll timer turns its icon into a check.
    if (!self || ok)
        return; // the panel's probe sees the new device
    message(tr("There was an error trying to install the Virtual Audio Driver."), QString(), QStringLiteral("Ok"));
}

void PermissionsWidget::moveToApplications()
{
    // Already installed: the step is done, its icon only waits for the probe.
    if (OSHelper::isRunningFromApplicationsFolder())
        return;
    QPointer<PermissionsWidget> self(this);
    // An existing installed copy must be removed first: the user confirms, the uninstaller runs,
    // and the move is offered again before copying.
    if (OSHelper::isInstalled()) {
        if (!message(uninstallQuestion(), QStringLiteral("No"), QStringLiteral("Yes")) || !self)
            return;
        const bool removed = runPrivileged([](OSHelper& helper) {
            return helper.installAssetsPkg(QString::fromLatin1(OSHelper::kUninstallerPackage), QStringLiteral("/"), {});
        });
        if (!self)
            return;
        // As in offerUninstall, success also requires that nothing remains at the installed path.
        if (!removed || OSHelper::isInstalled()) {
            message(uninstallError(), QString(), QStringLiteral("Ok"));
            return;
        }
        if (!message(tr("Would you like to move the app to %1?").arg(installRootName()), QStringLiteral("No"),
                     QStringLiteral("Yes"))
            || !self)
            return;
    }
    // The copy runs under runPrivileged; the relaunch below is a separate call made directly by
    // this wizard.
    const bool copied = runPrivileged([](OSHelper& helper) { return helper.copyAppToApplications(); });
    if (!self)
        return;
    // On success the copy in the install root starts and this process ends.
    if (copied && _osHelper->relaunchFromApplications())
        return;
    // Shown when either the copy or the relaunch fails.
    message(tr("There was an error while trying to install the app on %1.\nPlease try to move it manually into "
               "the %1 folder.")
                .arg(installRootName()),
            QString(), QStringLiteral("Ok"));
}

void PermissionsWidget::installExtension()
{
    // From the second attempt on, the tutorial page shows while the system asks.
    if (g_extensionInstallAttempts > 0)
        showPage(Extension);
    // Camera access is asked first. The extension is only installed if the system then reports
    // camera access as granted; otherwise nothing happens.
    askAccess(this, Kind::Camera, [this](Status) {
        if (accessStatus(Kind::Camera) != Status::Granted)
            return;
        // The result code reaches onExtensionResult, which counts the attempt.
        VCam::installExtension(this, [this](int result) { onExtensionResult(result); });
    });
}

void PermissionsWidget::onExtensionResult(int result)
{
    // Every answer counts as an attempt, whatever its code.
    ++g_extensionInstallAttempts;
    const bool installed = updateFlag(Extension);
    qDebug() << "Camera extension installation answered" << result << "- installed:" << installed;
    auto openSettings = [this] {
        if (_services.openExtensionSettings)
            _services.openExtensionSettings();
        else
            SystemIntegration::openExtensionSettings(1500);
    };
    // Example: a first answer of 1 with the extension still missing sets the count to 1 and does
    // nothing. A second such answer sets it to 2 and opens the extension settings.
    switch (result) {
    case 1:
        if (installed)
            showPage(Permissions);
        else if (g_extensionInstallAttempts >= 2)
            openSettings();
        break;
    case 2:
        // Result 2 shows this message and never opens settings, whatever the count.
        message(kProductName
                    + QStringLiteral(
                        " has installed successfully, but your computer isn't able to correctly start the virtual "
                        "camera.<br><br>This is a known Linux issue that occurs when the kernel was updated since "
                        "the last restart, and unfortunately requires a reboot to solve.<br><br>In the meantime, "
                        "Tessary vCam won't appear in your video apps."),
                QString(), QStringLiteral("Ok"));
        break;
    default:
        if (g_extensionInstallAttempts >= 2)
            openSettings();
        break;
    }
}

// ---- Panels, tutorial pages and the finished page ----------------------------

QWidget* PermissionsWidget::createPermissionPanel(QString icon, QString title, QString text,
                                                  std::function<bool()> isGranted, std::function<void()> request)
{
    auto* panel = new QFrame;
    // The title without spaces names the panel for its stylesheet selector; "Camera Extension"
    // becomes "CameraExtension".
    const QString name = QString(title).remove(QLatin1Char(' '));
    panel->setObjectName(name);
    panel->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid transparent; border-radius: 8px; "
                                        "padding: 0px 10px 0px 10px; }")
                             .arg(name, Theme::colorStr(Theme::PanelBackground)));
    auto* layout = new QHBoxLayout(panel);

    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("icon_label"));
    gui::setIconLabel(iconLabel, 25, icon, true);
    layout->addWidget(iconLabel);

    auto* titleLabel = new QLabel;
    titleLabel->setObjectName(QStringLiteral("title_label"));
    titleLabel->setContentsMargins(5, 5, 5, 5);
    styleTitle(titleLabel, gui::gts(gui::TextSize::Normal), QStringLiteral("400"));
    // The design's points are pixels: in points the text outgrows the panel.
    titleLabel->setText(QStringLiteral("<body style='line-height: 1.25;'><span style='font-size: 12px;'><b>%1</b>"
                                       "</span><br><span style='font-size: 10px;'>%2</span>")
                            .arg(title, text));
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(titleLabel, 1);

    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("check_label"));
    gui::setIconLabel(check, 20, QStringLiteral(":/assets/permissions/check"), false);
    check->hide();
    layout->addWidget(check);

    auto* requestLabel = new gui::ClickableLabel;
    requestLabel->setObjectName(QStringLiteral("request_label"));
    // Tab reaches each step; Space or Return asks as a click does.
    requestLabel->setFocusPolicy(Qt::TabFocus);
    gui::setIconLabel(requestLabel, 20, QStringLiteral(":/assets/permissions/request"), true);
    requestLabel->setCursor(Qt::PointingHandCursor);
    // The panel is the connection's context, so the click handler goes away with the panel.
    connect(requestLabel, &gui::ClickableLabel::clicked, panel, [request] { request(); });
    layout->addWidget(requestLabel);

    // Until the first probe the request icon shows; a done step is never probed again.
    auto* panelPollTimer = new QTimer(panel);
    panelPollTimer->setObjectName(QStringLiteral("panelPollTimer"));
    // Each tick swaps between the request icon and the check from a fresh probe.
    connect(panelPollTimer, &QTimer::timeout, panel, [panelPollTimer, isGranted, check, requestLabel] {
        const bool granted = isGranted();
        requestLabel->setVisible(!granted);
        check->setVisible(granted);
        if (granted) {
            panelPollTimer->stop();
            panelPollTimer->deleteLater();
        }
    });
    // The probe interval comes from Services, so tests can make it short.
    panelPollTimer->start(_services.probeIntervalMs);
    return panel;
}

QWidget* PermissionsWidget::createTutorialPage(PermissionsWidget::Page page, QString title, QString movie, QString icon)
{
    auto* frame = new QFrame;
    auto* layout = new QVBoxLayout(frame);
    layout->setSpacing(5);
    layout->addStretch(1000);

    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("icon_label"));
    gui::setIconLabel(iconLabel, 65, icon, true);
    layout->addWidget(iconLabel, 0, Qt::AlignCenter);

    auto* titleLabel = new QLabel;
    titleLabel->setObjectName(QStringLiteral("title_label"));
    titleLabel->setContentsMargins(0, 0, 0, 0);
    styleTitle(titleLabel, gui::gts(gui::TextSize::Large), QStringLiteral("700"));
    titleLabel->setText(title);
    titleLabel->setAlignment(Qt::AlignVCenter);
    layout->addWidget(titleLabel, 0, Qt::AlignCenter);
    layout->addSpacing(10);

    // The frame owns the movie. It is scaled to 408x335, and the label is fixed to that size.
    // setSpeed(50) plays it at half speed.
    auto* animation = new QMovie(movie, QByteArray(), frame);
    animation->setObjectName(QStringLiteral("tutorial_movie"));
    animation->setScaledSize(QSize(408, 335));
    animation->setSpeed(50);
    auto* movieLabel = new QLabel;
    movieLabel->setObjectName(QStringLiteral("movie_label"));
    movieLabel->setStyleSheet(
        QStringLiteral("QLabel { border: 4px solid %1; border-radius: 8px; }").arg(Theme::colorStr(Theme::Text)));
    movieLabel->setScaledContents(false);
    movieLabel->setMovie(animation);
    movieLabel->setFixedSize(animation->scaledSize());
    layout->addWidget(movieLabel, 0, Qt::AlignCenter);
    // The animation runs only on its own page, from its first frame each time.
    connect(_mainStack, &QStackedWidget::currentChanged, animation, [animation, page](int index) {
        animation->stop();
        if (index == page)
            animation->start();
    });
    layout->addSpacing(10);

    auto* gotIt = new QPushButton(tr("Got it!"));
    gotIt->setObjectName(QStringLiteral("got_it_button"));
    // Return presses it when it has the focus, as in a dialog.
    gotIt->setAutoDefault(true);
    styleButton(gotIt);
    // The only way back from a tutorial page other than a probe noticing the step is done.
    connect(gotIt, &QPushButton::clicked, this, [this] { showPage(Permissions); });
    layout->addWidget(gotIt, 0, Qt::AlignCenter);
    layout->addStretch(1000);
    return frame;
}

QWidget* PermissionsWidget::createCameraPage()
{
    return createTutorialPage(Camera, tr("Camera Permission"), QStringLiteral(":/assets/movies/camera.gif"),
                              QStringLiteral(":/assets/icon_camera"));
}

QWidget* PermissionsWidget::createMicrophonePage()
{
    return createTutorialPage(Microphone, tr("Microphone Permission"), QStringLiteral(":/assets/movies/microphone.gif"),
                              QStringLiteral(":/assets/icon_microphone"));
}

QWidget* PermissionsWidget::createExtensionPage()
{
    // The first part of the system version picks the animation; for example, 15 takes the first
    // file and 14 the second.
    const QString movie = SystemIntegration::osVersionPart(0) > 14
        ? QStringLiteral(":/assets/movies/extension_macos15.gif")
        : QStringLiteral(":/assets/movies/extension.gif");
    return createTutorialPage(Extension, tr("Camera Extension Permission"), movie,
                              QStringLiteral(":/assets/permissions/extension"));
}

QWidget* PermissionsWidget::createFinishedPage()
{
    auto* page = new QFrame;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 10, 30, 10);
    layout->addStretch(1000);

    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("title_label"));
    title->setContentsMargins(5, 5, 5, 5);
    styleTitle(title, gui::gts(gui::TextSize::Huge), QStringLiteral("600"));
    title->setText(kProductName + QLatin1Char(' ') + tr("setup is completed!"));
    title->setAlignment(Qt::AlignCenter);
    // A wider font than the design's would otherwise cut the line at both ends.
    title->setWordWrap(true);
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addStretch(10);

    auto* sub = new QLabel;
    sub->setObjectName(QStringLiteral("sub_label"));
    sub->setContentsMargins(5, 5, 5, 5);
    styleTitle(sub, gui::gts(gui::TextSize::Medium), QStringLiteral("400"));
    sub->setText(tr("You may need to restart some of your applications<br>to start using Tessary vCamera."));
    sub->setAlignment(Qt::AlignCenter);
    layout->addWidget(sub, 0, Qt::AlignCenter);
    layout->addStretch(20);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon_label"));
    gui::setIconLabel(icon, 100, QStringLiteral(":/assets/permissions/check"), false);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addStretch(1000);

    auto* finish = new QPushButton(tr("Finish"));
    finish->setObjectName(QStringLiteral("finish_button"));
    finish->setAutoDefault(true);
    styleButton(finish);
    // Closing runs closeEvent, which emits finished with whether all five steps are done.
    connect(finish, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(finish, 0, Qt::AlignCenter);
    layout->addSpacing(20);
    return page;
}
