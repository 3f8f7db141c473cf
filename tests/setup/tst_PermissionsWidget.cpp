// The setup wizard against the simulated system: the start-up check, the
// uninstall offer, each step's request, the panels and pages, and how the
// window closes. Intervals are shortened; screenshots of every page in both
// appearances go to the build folder.
#include "setup/PermissionsWidget.h"

#include "gui/ClickableLabel.h"
#include "gui/Theme.h"
#include "media/VCam.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/Permissions.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/SystemInfo.h"
#include "platform/sim/VirtualAudioDriver.h"
#include "platform/sim/World.h"
#include "setup/OSHelper.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using Kind = platform::sim::Permissions::Kind;
using Status = platform::sim::Permissions::Status;
using ExtState = platform::sim::ExtensionManager::State;
using Call = platform::sim::PrivilegedRunner::Call;
using Result = platform::PrivilegedRunner::Result;

namespace {

// A run that started and exited with the given code; signalled and output keep their defaults.
Result exitedWith(int code)
{
    Result r;
    r.ran = true;
    r.exitCode = code;
    return r;
}

// Holds a privileged run until released.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    // Runs inside the scripted privileged call and blocks it. entered is set before the wait, so
    // the GUI thread can see that the run has begun. The wait predicate also covers a release that
    // came first and any spurious wakeup.
    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.wait(lock, [this] { return open; });
    }
    // Polled from the GUI thread's watcher timer, under the same lock as enter.
    bool hasEntered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    // open is set under the lock before notify_all, so a waiter cannot miss the release.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

} // namespace

class tst_PermissionsWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outsideTheInstallRootAsksNothing();
    void uninstallOffer_data();
    void uninstallOffer();
    void startupCheck_data();
    void startupCheck();
    void everythingDoneShowsTheFinishedPageAndRaisesOnce();
    void closingEmitsFinishedOnce_data();
    void closingEmitsFinishedOnce();
    void accessRequests_data();
    void accessRequests();
    void extensionAnswers_data();
    void extensionAnswers();
    void audioDriverInstall_data();
    void audioDriverInstall();
    void moveToTheInstallRoot_data();
    void moveToTheInstallRoot();
    void panelProbes();
    void tutorialAnimationRunsOnlyOnItsPage();
    void extensionAnimationFollowsTheSystemVersion_data();
    void extensionAnimationFollowsTheSystemVersion();
    void gotItReturnsToTheSteps();
    void screenshots();

private:
    PermissionsWidget* makeWizard();
    QStackedWidget* stack(PermissionsWidget* w) const;
    QWidget* panel(PermissionsWidget* w, const char* name) const;
    static void click(QWidget* panel);
    // Sets an install root away from the running copy, optionally with a copy in it.
    void installRootElsewhere(bool withCopy);

    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<QTemporaryDir> _root;
    PermissionsWidget::Services _services;
    QStringList _messages;
    // showMessage takes the answers from the front of this list.
    QList<bool> _answers; // the boxes' answers, in order; true when exhausted
    QList<int> _exits;
    QStringList _links;
    // The QPointer becomes null if the wizard is destroyed, so cleanup's delete then does nothing.
    QPointer<PermissionsWidget> _wizard;
};

void tst_PermissionsWidget::initTestCase()
{
    // Loads the embedded resources, including the tutorial movies checked below.
    Q_INIT_RESOURCE(tessary);
}

void tst_PermissionsWidget::init()
{
    _world = platform::sim::World::install();
    // These counters are static and would otherwise carry over from the previous test function.
    VCam::resetExtensionState();
    PermissionsWidget::resetExtensionInstallAttempts();
    Theme::setDark(false);
    _messages.clear();
    _answers.clear();
    _exits.clear();
    _links.clear();
    _services = {};
    // Each message box is recorded, and its answer comes from _answers, or true once the list is
    // empty.
    _services.showMessage = [this](const QString& text, const QString&, const QString&, const QString&) {
        _messages << text;
        return _answers.isEmpty() ? true : _answers.takeFirst();
    };
    _services.exit = [this](int code) { _exits << code; };
    _services.openCameraSettings = [this] { _links << QStringLiteral("camera"); };
    _services.openMicrophoneSettings = [this] { _links << QStringLiteral("microphone"); };
    _services.openExtensionSettings = [this] { _links << QStringLiteral("extension"); };
    // Short probe and poll intervals keep the QTRY waits quick.
    _services.probeIntervalMs = 20;
    _services.finishPollIntervalMs = 20;
}

void tst_PermissionsWidget::cleanup()
{
    // The wizard is deleted before the world it uses.
    delete _wizard.data();
    OSHelper::setProcessHooks({});
    _root.reset();
    _world.reset();
}

PermissionsWidget* tst_PermissionsWidget::makeWizard()
{
    _wizard = new PermissionsWidget(_services);
    return _wizard;
}

QStackedWidget* tst_PermissionsWidget::stack(PermissionsWidget* w) const
{
    // Null when the wizard never built its pages, which uninstallOffer relies on.
    return w->findChild<QStackedWidget*>(QStringLiteral("_mainStack"));
}

QWidget* tst_PermissionsWidget::panel(PermissionsWidget* w, const char* name) const
{
    return w->findChild<QWidget*>(QString::fromLatin1(name));
}

void tst_PermissionsWidget::click(QWidget* panel)
{
    // Clicks the centre of the panel's request label. A failed QVERIFY returns only from this
    // helper.
    auto* label = panel->findChild<gui::ClickableLabel*>(QStringLiteral("request_label"));
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
}

// Moves the install root to a temporary folder, away from the running copy. A TessaryControl
// folder there counts as an installed copy.
void tst_PermissionsWidget::installRootElsewhere(bool withCopy)
{
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    const QString root = QFileInfo(_root->path()).canonicalFilePath();
    _world->installRoot->setRootPath(root);
    if (withCopy)
        QVERIFY(QDir(root).mkpath(QStringLiteral("TessaryControl")));
}

void tst_PermissionsWidget::outsideTheInstallRootAsksNothing()
{
    installRootElsewhere(false);
    PermissionsWidget* w = makeWizard();
    int calls = 0;
    bool answer = true;
    // Outside the install root the callback fires at once with false, and no camera or microphone
    // request is made.
    w->requestAllPermissions([&](bool ok) {
        ++calls;
        answer = ok;
    });
    // At once, without asking for access.
    QCOMPARE(calls, 1);
    QVERIFY(!answer);
    QCOMPARE(_world->permissions->requestCount(Kind::Camera), 0);
    QCOMPARE(_world->permissions->requestCount(Kind::Microphone), 0);

    w->start();
    QVERIFY(w->isVisible());
    // Camera, microphone and extension steps are disabled there; the audio driver and the move to
    // the install root stay usable.
    for (const char* name : {"Camera", "Microphone", "CameraExtension"})
        QVERIFY2(!panel(w, name)->findChild<QWidget*>(QStringLiteral("request_label"))->isEnabled(), name);
    for (const char* name : {"VirtualAudioDriver", "Install"})
        QVERIFY2(panel(w, name)->findChild<QWidget*>(QStringLiteral("request_label"))->isEnabled(), name);
}

void tst_PermissionsWidget::uninstallOffer_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("helperRemoves");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("boxes");

    QTest::newRow("no") << false << false << 0 << 1;
    QTest::newRow("yes, removed") << true << true << 0 << 1;
    // The other copy stays: the box says so and the run reports a failure.
    QTest::newRow("yes, helper fails") << true << false << 1 << 2;
}

// With another copy installed, start asks whether to uninstall and then ends the application
// through the exit service. "no" exits with 0. A helper run that removes the copy also exits with
// 0. A helper that fails adds a second box and exits with 1.
void tst_PermissionsWidget::uninstallOffer()
{
    QFETCH(bool, yes);
    QFETCH(bool, helperRemoves);
    QFETCH(int, exitCode);
    QFETCH(int, boxes);

    installRootElsewhere(true);
    const QString copy = _world->installRoot->installedCopyPath();
    QList<Call> helperRuns;
    // Captures by reference so the runs can be counted. Exit code 3 leaves the copy in place.
    _world->privilegedRunner->setScript([&](const Call& call, const auto&) {
        helperRuns << call;
        if (!helperRemoves)
            return exitedWith(3);
        QDir(copy).removeRecursively();
        return exitedWith(0);
    });
    _answers << yes;
    PermissionsWidget* w = makeWizard();
    QSignalSpy finished(w, &PermissionsWidget::finished);
    w->start();

    // The exit was asked for inside start(), before it returned.
    QCOMPARE(_exits, QList<int>{exitCode});
    QCOMPARE(_messages.size(), boxes);
    QVERIFY(_messages.first().contains(QStringLiteral("Would you like to uninstall now?")));
    if (boxes > 1)
        QVERIFY(_messages.last().contains(QStringLiteral("There was an error while trying to uninstall")));
    // The helper had answered before the application was told to end.
    QCOMPARE(helperRuns.size(), yes ? 1 : 0);
    if (yes)
        QCOMPARE(helperRuns.first().args, QStringList{QStringLiteral("uninstall")});
    QVERIFY(!w->isVisible());
    // Neither the pages nor finished are produced on this path.
    QVERIFY(!stack(w));
    QCOMPARE(finished.count(), 0);
}

void tst_PermissionsWidget::startupCheck_data()
{
    QTest::addColumn<Status>("camera");
    QTest::addColumn<Status>("microphone");
    QTest::addColumn<bool>("extension");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("microphoneRequests");

    // The last column counts microphone requests: after a refused camera the microphone is never
    // asked.
    QTest::newRow("all in place") << Status::Granted << Status::Granted << true << true << true << 1;
    QTest::newRow("camera refused") << Status::Denied << Status::Granted << true << true << false << 0;
    QTest::newRow("microphone refused") << Status::Granted << Status::Denied << true << true << false << 1;
    QTest::newRow("no virtual camera") << Status::Granted << Status::Granted << false << true << false << 1;
    QTest::newRow("no audio device") << Status::Granted << Status::Granted << true << false << false << 1;
}

void tst_PermissionsWidget::startupCheck()
{
    QFETCH(Status, camera);
    QFETCH(Status, microphone);
    QFETCH(bool, extension);
    QFETCH(bool, driver);
    QFETCH(bool, expected);
    QFETCH(int, microphoneRequests);

    // Undetermined statuses make each request take the scripted answers below.
    for (Kind k : {Kind::Camera, Kind::Microphone})
        _world->permissions->setStatus(k, Status::Undetermined);
    _world->permissions->setAnswer(Kind::Camera, camera);
    _world->permissions->setAnswer(Kind::Microphone, microphone);
    _world->extensionManager->setState(extension ? ExtState::Active : ExtState::NotInstalled);
    _world->virtualAudioDriver->setInstalled(driver);

    PermissionsWidget* w = makeWizard();
    QList<bool> answers;
    w->requestAllPermissions([&](bool ok) { answers << ok; });
    // The answer may come after later probes, so the test waits for it.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first(), expected);
    QCOMPARE(w->allPermissionsCleared(), expected);
    QCOMPARE(_world->permissions->requestCount(Kind::Camera), 1);
    QCOMPARE(_world->permissions->requestCount(Kind::Microphone), microphoneRequests);
    // Exactly once.
    QTest::qWait(50);
    QCOMPARE(answers.size(), 1);
}

void tst_PermissionsWidget::everythingDoneShowsTheFinishedPageAndRaisesOnce()
{
    // With the default world every step is already done.
    PermissionsWidget* w = makeWizard();
    QVERIFY(w->allPermissionsCleared());
    w->start();
    QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Permissions));
    QTRY_COMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Finished));
    QTRY_COMPARE(QApplication::activeWindow(), w);

    // Another window takes the front: the poll goes on but does not raise again.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    auto* poll = w->findChild<QTimer*>(QStringLiteral("finishPollTimer"));
    QVERIFY(poll);
    QSignalSpy ticks(poll, &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3);
    QCOMPARE(QApplication::activeWindow(), &other);
    QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Finished));
}

void tst_PermissionsWidget::closingEmitsFinishedOnce_data()
{
    QTest::addColumn<bool>("microphoneMissing");
    QTest::addColumn<bool>("byFinishButton");

    QTest::newRow("close control, step missing") << true << false;
    QTest::newRow("finish button, all done") << false << true;
}

// Either way finished is emitted once, carrying true only when every step is done, and the window
// is hidden.
void tst_PermissionsWidget::closingEmitsFinishedOnce()
{
    QFETCH(bool, microphoneMissing);
    QFETCH(bool, byFinishButton);

    if (microphoneMissing)
        _world->permissions->setStatus(Kind::Microphone, Status::Denied);
    PermissionsWidget* w = makeWizard();
    QSignalSpy finished(w, &PermissionsWidget::finished);
    w->start();
    if (byFinishButton) {
        QTRY_COMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Finished));
        auto* button = w->findChild<QPushButton*>(QStringLiteral("finish_button"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        w->close();
    }
    QVERIFY(!w->isVisible());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), !microphoneMissing);
    // A second close of the hidden window tells nothing new.
    w->close();
    QTest::qWait(30);
    QCOMPARE(finished.count(), 1);
}

void tst_PermissionsWidget::accessRequests_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<Status>("answer");
    QTest::addColumn<int>("pageAfter");
    QTest::addColumn<QStringList>("links");

    const int perms = PermissionsWidget::Permissions;
    // A granted step returns to the steps page. A denied one stays on its tutorial page and opens
    // that step's system settings.
    QTest::newRow("camera granted") << "Camera" << Status::Granted << perms << QStringList{};
    QTest::newRow("camera denied") << "Camera" << Status::Denied << int(PermissionsWidget::Camera)
                                   << QStringList{QStringLiteral("camera")};
    QTest::newRow("microphone granted") << "Microphone" << Status::Granted << perms << QStringList{};
    QTest::newRow("microphone denied") << "Microphone" << Status::Denied << int(PermissionsWidget::Microphone)
                                       << QStringList{QStringLiteral("microphone")};
}

void tst_PermissionsWidget::accessRequests()
{
    QFETCH(QString, step);
    QFETCH(Status, answer);
    QFETCH(int, pageAfter);
    QFETCH(QStringList, links);

    const Kind kind = step == QLatin1String("Camera") ? Kind::Camera : Kind::Microphone;
    const int tutorial = kind == Kind::Camera ? PermissionsWidget::Camera : PermissionsWidget::Microphone;
    _world->permissions->setStatus(kind, Status::Undetermined);
    _world->permissions->setAnswer(kind, answer);
    // A 100 ms delay keeps the request pending, so the tutorial page can be checked right after
    // the click.
    _world->permissions->setAnswerDelayMs(100);
    // Probes slower than the answer, so that the answer alone decides the page.
    _services.probeIntervalMs = 60 * 1000;
    _services.finishPollIntervalMs = 60 * 1000;
    PermissionsWidget* w = makeWizard();
    w->start();
    // The step names double as the panels' object names.
    click(panel(w, step.toLatin1().constData()));
    // The tutorial shows while the system asks.
    QCOMPARE(stack(w)->currentIndex(), tutorial);
    QTRY_COMPARE(_world->permissions->requestCount(kind), 1);
    // The page and the link list change only once the answer arrives.
    QTRY_COMPARE(stack(w)->currentIndex(), pageAfter);
    QTRY_COMPARE(_links, links);
}

void tst_PermissionsWidget::extensionAnswers_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("rebootBox");
    QTest::addColumn<int>("pageAfter");

    const int perms = PermissionsWidget::Permissions;
    const int ext = PermissionsWidget::Extension;
    // Approval asked (3), then done (1) while the virtual camera stays missing.
    QTest::newRow("3 then 1, still missing")
        << "approval, vanishes" << QStringList{QStringLiteral("extension")} << false << perms;
    QTest::newRow("2: needs a restart") << "reboot" << QStringList{} << true << perms;
    // A first failure (0) counts; the second click shows the tutorial, and
    // the success that follows leaves it.
    QTest::newRow("0, then 1 with the camera present") << "fail, then succeed" << QStringList{} << false << perms;
    QTest::newRow("0 twice") << "fail twice" << QStringList{QStringLiteral("extension")} << false << ext;
}

void tst_PermissionsWidget::extensionAnswers()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, links);
    QFETCH(bool, rebootBox);
    QFETCH(int, pageAfter);

    auto manager = _world->extensionManager;
    // The extension starts missing, so the panel's click starts an install attempt.
    manager->setState(ExtState::NotInstalled);
    // Only the answers move the pages here.
    _services.probeIntervalMs = 60 * 1000;
    _services.finishPollIntervalMs = 60 * 1000;
    PermissionsWidget* w = makeWizard();
    w->start();
    QWidget* extension = panel(w, "CameraExtension");
    QVERIFY(extension);

    if (scenario == QLatin1String("approval, vanishes")) {
        manager->setNeedsApproval(true);
        // The approval goes through, yet the virtual camera never shows up.
        manager->setStateListener([m = manager.get()](ExtState s) {
            if (s == ExtState::Active)
                m->setState(ExtState::NotInstalled);
        });
        click(extension);
        // The attempt counter is static and counts answers received.
        QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 1);
        // Before the first answer no tutorial page was shown, and 3 alone opens nothing.
        QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Permissions));
        QVERIFY(_links.isEmpty());
        // The approval delivers a second answer; the extension is still missing, so the settings
        // link opens.
        manager->approve();
        QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 2);
        QVERIFY(!w->permission(PermissionsWidget::Extension));
    } else if (scenario == QLatin1String("reboot")) {
        // A reboot answer brings one box saying so and stays on the steps page without opening any
        // link.
        manager->setFinishResult(platform::ExtensionManager::WillCompleteAfterReboot);
        click(extension);
        QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 1);
    } else {
        // The first click fails and stays on the steps page.
        manager->setFailure(QStringLiteral("refused"));
        click(extension);
        QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 1);
        QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Permissions));
        if (scenario == QLatin1String("fail, then succeed"))
            manager->setFailure(QString());
        click(extension);
        // From the second click on, the tutorial comes first.
        QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Extension));
        QTRY_COMPARE(PermissionsWidget::extensionInstallAttempts(), 2);
        QCOMPARE(w->permission(PermissionsWidget::Extension), scenario == QLatin1String("fail, then succeed"));
    }
    QCOMPARE(stack(w)->currentIndex(), pageAfter);
    QCOMPARE(_links, links);
    QCOMPARE(_messages.size(), rebootBox ? 1 : 0);
    if (rebootBox)
        QVERIFY(_messages.first().contains(QStringLiteral("requires a reboot to solve")));
}

void tst_PermissionsWidget::audioDriverInstall_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("installed") << false;
    QTest::newRow("fails") << true;
}

// Installing the driver finishes within the click, since the results are checked straight after
// it. A failure shows one error box and leaves the check mark hidden.
void tst_PermissionsWidget::audioDriverInstall()
{
    QFETCH(bool, fails);
    _world->virtualAudioDriver->setInstalled(false);
    _world->virtualAudioDriver->setInstallFails(fails);
    PermissionsWidget* w = makeWizard();
    w->start();
    QWidget* driver = panel(w, "VirtualAudioDriver");
    click(driver);
    // The window is usable again once the install is over.
    QVERIFY(w->isEnabled());
    QCOMPARE(_world->virtualAudioDriver->isInstalled(), !fails);
    QCOMPARE(_messages,
             fails ? QStringList{QStringLiteral("There was an error trying to install the Virtual Audio Driver.")}
                   : QStringList{});
    auto* check = driver->findChild<QLabel*>(QStringLiteral("check_label"));
    if (!fails)
        QTRY_VERIFY(check->isVisibleTo(driver));
    else
        QVERIFY(!check->isVisibleTo(driver));
}

void tst_PermissionsWidget::moveToTheInstallRoot_data()
{
    QTest::addColumn<bool>("helperSucceeds");
    QTest::newRow("moved and relaunched") << true;
    QTest::newRow("helper fails") << false;
}

void tst_PermissionsWidget::moveToTheInstallRoot()
{
    QFETCH(bool, helperSucceeds);
    installRootElsewhere(false);
    // The path where the copy will appear once the helper has run.
    const QString copy = _world->installRoot->installedCopyPath();
    Latch latch;
    // The latch keeps the helper inside the run until the watcher lets it go. On success the
    // script creates the copy before it returns.
    _world->privilegedRunner->setScript([&](const Call&, const auto&) {
        latch.enter();
        if (!helperSucceeds)
            return exitedWith(2);
        QDir().mkpath(copy);
        return exitedWith(0);
    });
    QStringList started;
    QList<int> exits;
    OSHelper::setProcessHooks({[&](const QString& program, const QStringList& args) {
                                   started << program << args;
                                   return true;
                               },
                               [&](int code) { exits << code; }});

    PermissionsWidget* w = makeWizard();
    w->start();
    // While the helper runs, a timer of the GUI thread looks at the window
    // and then lets the helper end.
    int ticksWhileRunning = 0;
    bool enabledWhileRunning = true;
    bool closedWhileRunning = true;
    QTimer watcher;
    // Ticks are counted only once the helper has entered. The wizard must stay disabled
    // throughout, and on the third tick a close is tried that must be refused.
    connect(&watcher, &QTimer::timeout, [&] {
        if (!latch.hasEntered())
            return;
        enabledWhileRunning = enabledWhileRunning && w->isEnabled();
        if (++ticksWhileRunning == 3) {
            closedWhileRunning = w->close();
            latch.release();
        }
    });
    watcher.start(5);
    click(panel(w, "Install"));
    // Three ticks show the GUI event loop kept running while the click waited for the helper.
    QVERIFY(ticksWhileRunning >= 3);
    QVERIFY(!enabledWhileRunning);
    QVERIFY(!closedWhileRunning);
    QVERIFY(w->isEnabled());
    QVERIFY(w->isVisible());
    // Success relaunches the new copy with -s 3000 -b and asks to exit with 0. Failure launches
    // nothing and names the root in its error box.
    if (helperSucceeds) {
        QCOMPARE(started.value(0), copy + QStringLiteral("/TessaryControl"));
        QCOMPARE(started.mid(1, 3), (QStringList{QStringLiteral("-s"), QStringLiteral("3000"), QStringLiteral("-b")}));
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(_messages.isEmpty());
    } else {
        QVERIFY(started.isEmpty());
        QVERIFY(exits.isEmpty());
        QCOMPARE(_messages.size(), 1);
        QVERIFY(_messages.first().startsWith(QStringLiteral("There was an error while trying to install the app on ")));
        QVERIFY(_messages.first().contains(_world->installRoot->rootPath()));
    }
}

void tst_PermissionsWidget::panelProbes()
{
    _world->virtualAudioDriver->setInstalled(true);
    _world->extensionManager->setState(ExtState::NotInstalled);
    // A 40 ms probe leaves time to see the state before the first probe.
    _services.probeIntervalMs = 40;
    PermissionsWidget* w = makeWizard();
    w->start();
    QWidget* driver = panel(w, "VirtualAudioDriver");
    QWidget* extension = panel(w, "CameraExtension");
    // Within the panel: once every step is done the finished page covers it.
    auto shows
        = [](QWidget* p, const char* name) { return p->findChild<QLabel*>(QString::fromLatin1(name))->isVisibleTo(p); };

    // A done step still shows its request icon until the first probe.
    QVERIFY(shows(driver, "request_label"));
    QVERIFY(!shows(driver, "check_label"));
    QTRY_VERIFY(shows(driver, "check_label"));
    QVERIFY(!shows(driver, "request_label"));
    // Its probe is gone for good: a later loss is not shown.
    QTRY_VERIFY(!driver->findChild<QTimer*>(QStringLiteral("panelPollTimer")));
    // Without a timer this loss must stay unseen; the check mark is still expected later.
    _world->virtualAudioDriver->setInstalled(false);

    // A missing step goes on probing until it is done.
    QVERIFY(shows(extension, "request_label"));
    // The missing extension keeps its probe timer until its state becomes Active.
    QVERIFY(extension->findChild<QTimer*>(QStringLiteral("panelPollTimer")));
    _world->extensionManager->setState(ExtState::Active);
    QTRY_VERIFY(shows(extension, "check_label"));
    QVERIFY(!shows(extension, "request_label"));
    QVERIFY(shows(driver, "check_label"));
}

void tst_PermissionsWidget::tutorialAnimationRunsOnlyOnItsPage()
{
    // Camera access still missing: neither its probe nor the finished page
    // takes the page away.
    _world->permissions->setStatus(Kind::Camera, Status::Denied);
    PermissionsWidget* w = makeWizard();
    w->start();
    QStackedWidget* s = stack(w);
    // The tutorial movie belongs to the camera page and is found as its child.
    QMovie* movie = s->widget(PermissionsWidget::Camera)->findChild<QMovie*>();
    QVERIFY(movie);
    QCOMPARE(movie->fileName(), QStringLiteral(":/assets/movies/camera.gif"));
    QCOMPARE(movie->speed(), 50);
    QCOMPARE(movie->scaledSize(), QSize(408, 335));
    // It is stopped until its page becomes current.
    QCOMPARE(movie->state(), QMovie::NotRunning);

    s->setCurrentIndex(PermissionsWidget::Camera);
    QCOMPARE(movie->state(), QMovie::Running);
    QTRY_VERIFY(movie->currentFrameNumber() >= 2);
    // Leaving the page stops the movie.
    s->setCurrentIndex(PermissionsWidget::Microphone);
    QCOMPARE(movie->state(), QMovie::NotRunning);
    s->setCurrentIndex(PermissionsWidget::Camera);
    QCOMPARE(movie->state(), QMovie::Running);
    // Coming back starts it again from frame 0.
    QCOMPARE(movie->currentFrameNumber(), 0);
}

void tst_PermissionsWidget::extensionAnimationFollowsTheSystemVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("movie");
    // Version 15.1 chooses the newer extension movie and 14.6 the older one; both must load.
    QTest::newRow("15.1") << "15.1"
                          << ":/assets/movies/extension_macos15.gif";
    QTest::newRow("14.6") << "14.6"
                          << ":/assets/movies/extension.gif";
}

void tst_PermissionsWidget::extensionAnimationFollowsTheSystemVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, movie);
    _world->systemInfo->setProductVersion(version);
    PermissionsWidget* w = makeWizard();
    w->start();
    QMovie* m = stack(w)->widget(PermissionsWidget::Extension)->findChild<QMovie*>();
    QVERIFY(m);
    QCOMPARE(m->fileName(), movie);
    QVERIFY(m->isValid());
}

void tst_PermissionsWidget::gotItReturnsToTheSteps()
{
    // A missing microphone keeps the finished page from replacing the steps.
    _world->permissions->setStatus(Kind::Microphone, Status::Denied);
    PermissionsWidget* w = makeWizard();
    w->start();
    for (int page : {PermissionsWidget::Camera, PermissionsWidget::Microphone, PermissionsWidget::Extension}) {
        stack(w)->setCurrentIndex(page);
        // Each tutorial page's button leads back to the steps page.
        auto* button = stack(w)->widget(page)->findChild<QPushButton*>(QStringLiteral("got_it_button"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(stack(w)->currentIndex(), int(PermissionsWidget::Permissions));
    }
}

void tst_PermissionsWidget::screenshots()
{
    const QString dir = QStringLiteral(TESSARY_BUILD_DIR "/screenshots/wizard");
    QVERIFY(QDir().mkpath(dir));
    // The steps part done, as a user sees them halfway.
    _world->virtualAudioDriver->setInstalled(true);
    _world->permissions->setStatus(Kind::Camera, Status::Granted);
    _world->permissions->setStatus(Kind::Microphone, Status::Undetermined);
    _world->extensionManager->setState(ExtState::NotInstalled);
    for (bool dark : {false, true}) {
        Theme::setDark(dark);
        PermissionsWidget* w = makeWizard();
        w->start();
        QWidget* driver = panel(w, "VirtualAudioDriver");
        // The test waits for the check marks, so the screenshots show the done steps.
        QTRY_VERIFY(driver->findChild<QLabel*>(QStringLiteral("check_label"))->isVisible());
        QWidget* camera = panel(w, "Camera");
        QTRY_VERIFY(camera->findChild<QLabel*>(QStringLiteral("check_label"))->isVisible());
        // The names follow the page indexes 0 to 4 in this order.
        const char* names[] = {"permissions", "camera", "microphone", "extension", "finished"};
        for (int page = 0; page < 5; ++page) {
            stack(w)->setCurrentIndex(page);
            if (QMovie* movie = stack(w)->widget(page)->findChild<QMovie*>()) {
                // A frame from the middle of the film, reached fast.
                movie->setSpeed(2000);
                QTRY_VERIFY(movie->currentFrameNumber() >= movie->frameCount() / 2);
                movie->setPaused(true);
            }
            // The image is sized in device pixels and starts transparent, so the window's own
            // shape shows in the file.
            QImage image(w->size() * w->devicePixelRatioF(), QImage::Format_ARGB32);
            image.setDevicePixelRatio(w->devicePixelRatioF());
            image.fill(Qt::transparent);
            w->render(&image);
            const QString file
                = QStringLiteral("%1/wizard-%2-%3.png").arg(dir, QLatin1String(names[page]), dark ? "dark" : "light");
            QVERIFY2(image.save(file), qPrintable(file));
        }
        // Each theme gets a fresh wizard. The QPointer is then null, so cleanup does not delete it
        // again.
        delete w;
    }
}

QTEST_MAIN(tst_PermissionsWidget)
#include "tst_PermissionsWidget.moc"
