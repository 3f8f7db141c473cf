// The first run of the application with the real setup wizard on the
// simulated system: clicked through from nothing installed to the main
// window, and the refusal to run beside another installed copy.
#include "PrivateSettings.h"
#include "app/App.h"
#include "gui/ClickableLabel.h"
#include "gui/FocusMark.h"
#include "gui/MainWidget.h"
#include "media/VCam.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/VirtualAudioDriver.h"
#include "platform/sim/World.h"
#include "setup/PermissionsWidget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using Kind = platform::sim::Permissions::Kind;
using Status = platform::sim::Permissions::Status;
using ExtState = platform::sim::ExtensionManager::State;

// Runs a whole App on the simulated system in each case; the presenter and timings are set once,
// and the world is set up again before every case.
class tst_AppWizard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstRunClickedThroughToTheMainWindow();
    void firstRunFromTheKeyboard();
    void anotherInstalledCopy_data();
    void anotherInstalledCopy();

private:
    std::unique_ptr<App> makeApp();
    static void clickStep(PermissionsWidget* w, const char* panel);

    PrivateSettings _settings;
    // Lives as long as the test object, so XDG_RUNTIME_DIR stays valid for every case.
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    QStringList _messages;
    QList<bool> _answers;
    // Members rather than locals of makeApp, so the argument count and vector outlive each App
    // built from them.
    int _argc = 1;
    // Sixteen bytes hold the 13-character name and its terminating null.
    char _arg0[16] = "tst_AppWizard";
    char* _argv[2] = {_arg0, nullptr};
};

void tst_AppWizard::initTestCase()
{
    // A lock of its own: other tests run beside this one.
    QVERIFY(_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    // Short timings let the start-up, the wizard's polling and its retries finish within QTRY's
    // default timeout.
    App::Timing timing;
    timing.showWindowAfterExecMs = 10;
    timing.startAfterCheckMs = 1;
    timing.updateManagerAfterStartMs = 1;
    timing.extensionPaneRepeatMs = 10;
    timing.wizardProbeMs = 20;
    timing.wizardFinishPollMs = 20;
    App::setTiming(timing);
    // Keeps each box's text and answers from the queue in _answers; once the queue is empty every
    // answer is yes.
    App::setMessagePresenter([this](const App::MessageRequest& request) {
        _messages << request.text;
        return _answers.isEmpty() ? true : _answers.takeFirst();
    });
}

void tst_AppWizard::init()
{
    // A fresh world for each case, so a state set by one case never reaches the next.
    _world = platform::sim::World::install();
    // The VCam extension state and the wizard's install-attempt counter are static, so they are
    // reset by hand.
    VCam::resetExtensionState();
    PermissionsWidget::resetExtensionInstallAttempts();
    _messages.clear();
    _answers.clear();
}

std::unique_ptr<App> tst_AppWizard::makeApp()
{
    return std::make_unique<App>(_argc, _argv);
}

// Finds the panel by its object name, waits until its request label is visible, then clicks the
// label's centre.
void tst_AppWizard::clickStep(PermissionsWidget* w, const char* panel)
{
    QWidget* p = w->findChild<QWidget*>(QString::fromLatin1(panel));
    // A failed QVERIFY2 returns only from this helper, not from the calling test.
    QVERIFY2(p, panel);
    auto* request = p->findChild<gui::ClickableLabel*>(QStringLiteral("request_label"));
    QTRY_VERIFY2(request->isVisible(), panel);
    QTest::mouseClick(request, Qt::LeftButton, {}, request->rect().center());
}

void tst_AppWizard::firstRunClickedThroughToTheMainWindow()
{
    // Nothing decided or installed yet; the user says yes to everything.
    for (Kind k : {Kind::Camera, Kind::Microphone})
        _world->permissions->setStatus(k, Status::Undetermined);
    _world->extensionManager->setState(ExtState::NotInstalled);
    _world->extensionManager->setNeedsApproval(true);
    _world->virtualAudioDriver->setInstalled(false);

    auto app = makeApp();
    QVERIFY(app->isSingleInstance());
    // The start-up check asked for camera and then microphone access.
    QTRY_VERIFY(app->permissionsWidget() && app->permissionsWidget()->isVisible());
    QPointer<PermissionsWidget> wizard = app->permissionsWidget();
    QCOMPARE(_world->permissions->requestCount(Kind::Camera), 1);
    QCOMPARE(_world->permissions->requestCount(Kind::Microphone), 1);
    // While the wizard is open neither the virtual camera nor the main window exists yet.
    QVERIFY(!app->vCam());
    QVERIFY(!app->mainWindow());

    auto* stack = wizard->findChild<QStackedWidget*>(QStringLiteral("_mainStack"));
    QVERIFY(stack);
    // Within the panel: once every step is done the finished page covers it.
    auto checked = [&](const char* panel) {
        QWidget* p = wizard->findChild<QWidget*>(QString::fromLatin1(panel));
        return p->findChild<QLabel*>(QStringLiteral("check_label"))->isVisibleTo(p);
    };
    QTRY_VERIFY(checked("Camera"));
    QTRY_VERIFY(checked("Microphone"));
    QTRY_VERIFY(checked("Install"));

    clickStep(wizard, "VirtualAudioDriver");
    QTRY_VERIFY(checked("VirtualAudioDriver"));

    // The virtual camera waits for the user's approval, which comes later.
    clickStep(wizard, "CameraExtension");
    // The first attempt waits for approval and leaves the step unchecked; approving sets off a
    // second attempt, which succeeds.
    QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 1);
    QVERIFY(!checked("CameraExtension"));
    _world->extensionManager->approve();
    QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 2);
    QTRY_VERIFY(checked("CameraExtension"));

    // With every step checked, the stack moves to the Finished page.
    QTRY_COMPARE(stack->currentIndex(), int(PermissionsWidget::Finished));
    auto* finish = wizard->findChild<QPushButton*>(QStringLiteral("finish_button"));
    QVERIFY(finish);
    QTest::mouseClick(finish, Qt::LeftButton);

    // Start-up goes on: the components start and the window shows.
    QTRY_VERIFY(app->vCam() != nullptr);
    QTRY_VERIFY(app->mainWindow() && app->mainWindow()->isVisible());
    // The QPointer is null once the wizard has been deleted after Finish.
    QTRY_VERIFY(wizard.isNull());
    QVERIFY(!app->isQuitting());
    QVERIFY(_messages.isEmpty());
    // Shuts this App down so the next case can build its own.
    app->shutdown();
}

// Camera and microphone are left at the fresh world's defaults.
void tst_AppWizard::firstRunFromTheKeyboard()
{
    // The same first run done with Tab, Space and Return alone.
    _world->extensionManager->setState(ExtState::NotInstalled);
    _world->virtualAudioDriver->setInstalled(false);
    auto app = makeApp();
    QTRY_VERIFY(app->permissionsWidget() && app->permissionsWidget()->isVisible());
    QPointer<PermissionsWidget> wizard = app->permissionsWidget();
    // Keys are sent to the wizard's window, so it must be the active one before any are pressed.
    QTRY_VERIFY(wizard->isActiveWindow());
    auto request = [&](const char* panel) {
        return wizard->findChild<QWidget*>(QString::fromLatin1(panel))
            ->findChild<gui::ClickableLabel*>(QStringLiteral("request_label"));
    };
    auto checked = [&](const char* panel) {
        QWidget* p = wizard->findChild<QWidget*>(QString::fromLatin1(panel));
        return p->findChild<QLabel*>(QStringLiteral("check_label"))->isVisibleTo(p);
    };
    // Keys go where a user's go: to the focused widget of the active window.
    auto press = [&](Qt::Key key) { QTest::keyClick(wizard->windowHandle(), key); };
    // Tab until the step's request has the focus, marked for the user to see.
    auto tabTo = [&](const char* panel) {
        // At most eight Tab presses; if the request never gets focus, the check returns false.
        for (int i = 0; i < 8 && QApplication::focusWidget() != request(panel); ++i)
            press(Qt::Key_Tab);
        return QApplication::focusWidget() == request(panel) && gui::FocusMark::markedWidget() == request(panel);
    };
    QTRY_VERIFY(request("VirtualAudioDriver")->isVisible());
    QVERIFY(tabTo("VirtualAudioDriver"));
    // Space triggers the focused request just as a click does; Return does the same at 436.
    press(Qt::Key_Space);
    QTRY_VERIFY(checked("VirtualAudioDriver"));
    QTRY_VERIFY(request("CameraExtension")->isVisible());
    QVERIFY(tabTo("CameraExtension"));
    press(Qt::Key_Return);
    QTRY_VERIFY(checked("CameraExtension"));

    auto* stack = wizard->findChild<QStackedWidget*>(QStringLiteral("_mainStack"));
    QTRY_COMPARE(stack->currentIndex(), int(PermissionsWidget::Finished));
    // Return presses Finish; start-up goes on.
    press(Qt::Key_Return);
    QTRY_VERIFY(app->vCam() != nullptr);
    QTRY_VERIFY(app->mainWindow() && app->mainWindow()->isVisible());
    QTRY_VERIFY(wizard.isNull());
    QVERIFY(_messages.isEmpty());
    app->shutdown();
}

void tst_AppWizard::anotherInstalledCopy_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("exitCode");

    // yes is the answer to the uninstall question; removed says whether the privileged script
    // deletes the copy, and with it whether the runner reports exit code 0 or 5.
    QTest::newRow("kept") << false << false << 0;
    QTest::newRow("uninstalled") << true << true << 0;
    QTest::newRow("uninstall fails") << true << false << 1;
}

void tst_AppWizard::anotherInstalledCopy()
{
    QFETCH(bool, yes);
    QFETCH(bool, removed);
    QFETCH(int, exitCode);

    QTemporaryDir root;
    // The canonical path resolves any symbolic links in the temporary folder's path.
    const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
    _world->installRoot->setRootPath(rootPath);
    // The TessaryControl folder under the root is what installedCopyPath returns here: the other
    // installed copy.
    QVERIFY(QDir(rootPath).mkpath(QStringLiteral("TessaryControl")));
    const QString copy = _world->installRoot->installedCopyPath();
    _world->privilegedRunner->setScript([&](const auto&, const auto&) {
        platform::PrivilegedRunner::Result r;
        r.ran = true;
        r.exitCode = removed ? 0 : 5;
        if (removed)
            QDir(copy).removeRecursively();
        return r;
    });
    // The first box, the uninstall question, gets this answer.
    _answers << yes;

    auto app = makeApp();
    QVERIFY(app->isSingleInstance());
    // exec runs until App quits by itself; it returns 1 only when the uninstall fails.
    QCOMPARE(QApplication::exec(), exitCode);
    QVERIFY(app->isQuitting());
    QVERIFY(!_messages.isEmpty());
    QVERIFY(_messages.first().contains(QStringLiteral("Would you like to uninstall now?")));
    // No window was ever shown, and the application never started.
    QVERIFY(!app->permissionsWidget() || !app->permissionsWidget()->isVisible());
    QVERIFY(!app->mainWindow());
    // The runner is called only when the user agrees to uninstall.
    QCOMPARE(_world->privilegedRunner->calls().size(), yes ? 1 : 0);
    // The copy is gone only when the script removed it.
    QCOMPARE(QFileInfo::exists(copy), !removed);
}

QTEST_APPLESS_MAIN(tst_AppWizard)
#include "tst_AppWizard.moc"
