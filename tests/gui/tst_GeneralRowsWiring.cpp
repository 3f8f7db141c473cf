// What the application wires into the Settings page's own rows: the start at
// login switch into the login item, the update button into a real update
// manager and App's relay, the uninstall link through the privileged helper
// against a simulated install root, and the notice of settings that cannot be
// saved. The rows on their own: tst_GeneralRows.
#include "GuiTestApp.h"
#include "HangGuard.h"
#include "SettingsPageRows.h"

#include "gui/MainWidget.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/LoginItems.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/VirtualAudioDriver.h"
#include "setup/OSHelper.h"
#include "setup/UpdateManager.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// An update server that takes connections and answers none until released.
class SilentServer {
public:
    SilentServer()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                if (_released)
                    s->abort();
                else
                    _held << s;
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(_server.serverPort())); }
    int held() const { return int(_held.size()); }
    // Hangs up on every client, those waiting and those to come (the
    // network stack retries a request whose connection closed).
    void release()
    {
        _released = true;
        for (QTcpSocket* s : std::as_const(_held))
            s->abort();
        _held.clear();
    }

private:
    QTcpServer _server;
    QList<QTcpSocket*> _held;
    bool _released = false;
};

} // namespace

class tst_GeneralRowsWiring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void startAtLoginFollowsSwitch();
    void updateButtonFollowsRelay();
    void updateCheckWithoutHost();
    void clickDuringCheck();
    void uninstall_data();
    void uninstall();
    void uninstallKeepsWindowPainting();
    void saveFailureIsToldOnce();

private:
    MainWidget::Services services();
    platform::sim::PrivilegedRunner& runner() { return *_app->world()->privilegedRunner; }

    std::unique_ptr<GuiTestApp> _app;
    std::unique_ptr<QTemporaryDir> _root;
    UpdateManager::Config _updateConfig;
    QList<App::MessageRequest> _boxes;
    bool _answer = true;
    QList<int> _shutdowns;
};

void tst_GeneralRowsWiring::initTestCase()
{
    App::Factory factory;
    factory.updateManager = [this] { return new UpdateManager(_updateConfig); };
    App::setFactory(factory);
    _app = std::make_unique<GuiTestApp>("tst_GeneralRowsWiring");
    QVERIFY(_app->ok());
    App::setMessagePresenter([this](const App::MessageRequest& r) {
        _boxes << r;
        return _answer;
    });
}

void tst_GeneralRowsWiring::cleanupTestCase()
{
    _app.reset();
    App::setFactory({});
}

void tst_GeneralRowsWiring::init()
{
    _boxes.clear();
    _answer = true;
    _shutdowns.clear();
    _app->app()->setMgr()->remove(QStringLiteral("Settings"));
    _root = std::make_unique<QTemporaryDir>();
    _app->world()->installRoot->setRootPath(QFileInfo(_root->path()).canonicalFilePath());
    runner().setScript(nullptr);
}

// What App hands the window, but for the ending: recorded here.
MainWidget::Services tst_GeneralRowsWiring::services()
{
    MainWidget::Services s = _app->app()->mainWidgetServices();
    s.shutdown = [this](int code) { _shutdowns << code; };
    return s;
}

void tst_GeneralRowsWiring::startAtLoginFollowsSwitch()
{
    auto& login = *_app->world()->loginItems;
    BaseSettings* store = _app->app()->setMgr();
    QVERIFY(store->setSubSetting(BaseSettings::General, BaseSettings::StartAtLogin, true));
    QString error;
    QVERIFY(login.registerApp(&error));
    MainWidget w(services());
    w.updateSettingsPage();
    QCheckBox* box = settingsSwitch(w, QStringLiteral("Start at login"));
    QVERIFY(box && box->isChecked());

    box->click();
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin), QVariant(false));
    QVERIFY(!login.isRegistered());
    box->click();
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin), QVariant(true));
    QVERIFY(login.isRegistered());

    // A login item that cannot be written leaves the user's choice stored.
    login.setFailure(QStringLiteral("read-only autostart folder"));
    box->click();
    login.setFailure(QString());
    QVERIFY(!box->isChecked());
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin), QVariant(false));
}

void tst_GeneralRowsWiring::updateButtonFollowsRelay()
{
    MainWidget w(services());
    w.updateSettingsPage();
    QPushButton* b = w.updateButton();
    QVERIFY(b);
    App* app = _app->app();
    emit app->onUpdaterStarted();
    QCOMPARE(b->text(), QStringLiteral("Checking for update..."));
    QVERIFY(!b->isEnabled());
    emit app->onUpdaterFinished();
    QCOMPARE(b->text(), QStringLiteral("Check for update"));
    QVERIFY(b->isEnabled());
    emit app->onDownloaderStarted();
    QCOMPARE(b->text(), QStringLiteral("Downloading update (0%)..."));
    QVERIFY(!b->isEnabled());
    emit app->onDownloaderProgress(99.9f);
    QCOMPARE(b->text(), QStringLiteral("Downloading update (99%)..."));
    emit app->onDownloaderProgress(42.0f);
    QCOMPARE(b->text(), QStringLiteral("Downloading update (42%)..."));
    QVERIFY(!b->isEnabled());
    emit app->onDownloaderFinished();
    QCOMPARE(b->text(), QStringLiteral("Check for update"));
    QVERIFY(b->isEnabled());

    // Without an update manager yet, a click reaches nothing and says nothing.
    QVERIFY(!app->updateMgr());
    b->click();
    QVERIFY(_boxes.isEmpty());
}

void tst_GeneralRowsWiring::updateCheckWithoutHost()
{
    _updateConfig = UpdateManager::Config();
    App* app = _app->app();
    app->setupUpdateManager();
    QVERIFY(app->updateMgr());
    MainWidget w(services());
    w.updateSettingsPage();
    QPushButton* b = w.updateButton();
    QVERIFY(b);
    b->click();
    // The manager's own answer, not a wait for a server that does not exist.
    QTRY_COMPARE(_boxes.size(), 1);
    // Only what is so: trying again later cannot help.
    QCOMPARE(_boxes.first().text, QStringLiteral("This build has no update server."));
    QTRY_COMPARE(b->text(), QStringLiteral("Check for update"));
    QVERIFY(b->isEnabled());
}

void tst_GeneralRowsWiring::clickDuringCheck()
{
    SilentServer server;
    _updateConfig = UpdateManager::Config();
    _updateConfig.manifestUrl = server.url();
    _updateConfig.transferTimeoutMs = kHangGuardMs;
    App* app = _app->app();
    UpdateManager* old = app->updateMgr();
    MainWidget w(services());
    w.updateSettingsPage();
    QPushButton* b = w.updateButton();
    QVERIFY(b);
    // The start-up check, held by the server.
    app->setupUpdateManager();
    delete old;
    QTRY_COMPARE(b->text(), QStringLiteral("Checking for update..."));
    QTRY_COMPARE(server.held(), 1);

    // The button is disabled while a check runs; a click that still comes
    // (a window built during the check shows it enabled) is refused.
    MainWidget later(services());
    later.updateSettingsPage();
    QVERIFY(later.updateButton()->isEnabled());
    later.updateButton()->click();
    QCOMPARE(_boxes.size(), 1);
    QCOMPARE(_boxes.first().text, QStringLiteral("There is already an update check in progress."));
    QCOMPARE(_boxes.first().noText, QString());
    QCOMPARE(_boxes.first().yesText, QStringLiteral("Ok"));

    server.release();
    QTRY_COMPARE(b->text(), QStringLiteral("Check for update"));
    QCOMPARE(later.updateButton()->text(), QStringLiteral("Check for update"));
    QTRY_COMPARE(_boxes.size(), 2);
    QVERIFY(_boxes.last().text.startsWith(QStringLiteral("There was an error while checking for updates")));
}

void tst_GeneralRowsWiring::uninstall_data()
{
    QTest::addColumn<bool>("confirm");
    // What the privileged run does; whether the login item, the virtual
    // microphone and the settings file go; whether the application ends quietly.
    QTest::addColumn<QString>("helper");
    QTest::addColumn<bool>("userPartsGo");
    QTest::addColumn<bool>("removed");
    QTest::newRow("declined") << false << "helper" << false << false;
    QTest::newRow("removed") << true << "helper" << true << true;
    QTest::newRow("helper failed") << true << "fails" << false << false;
    QTest::newRow("password prompt cancelled") << true << "cancelled" << false << false;
    QTest::newRow("copy still there") << true << "succeeds, copy left" << true << false;
}

void tst_GeneralRowsWiring::uninstall()
{
    QFETCH(bool, confirm);
    QFETCH(QString, helper);
    QFETCH(bool, userPartsGo);
    QFETCH(bool, removed);
    // An installed copy in the simulated install root.
    const QString copy = OSHelper::getInstallationBundlePath();
    QVERIFY(QDir().mkpath(copy));
    QFile exe(copy + QStringLiteral("/TessaryControl"));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.close();
    if (helper != QLatin1String("helper")) {
        runner().setScript(
            [helper](const platform::sim::PrivilegedRunner::Call&, const platform::PrivilegedRunner::OutputSink&) {
                platform::PrivilegedRunner::Result r;
                // A dismissed password prompt never runs the helper.
                r.ran = helper != QLatin1String("cancelled");
                r.exitCode = helper == QLatin1String("fails") ? 1 : 0;
                return r;
            });
    }
    const int callsBefore = int(runner().calls().size());

    // What the user has: settings of their own, the login item, the virtual microphone.
    BaseSettings store;
    BaseSettings::setApplication(&store);
    const auto restore = qScopeGuard([this] { BaseSettings::setApplication(_app->app()->setMgr()); });
    store.setSaveTiming(0);
    QVERIFY(store.setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("mine")));
    const QString settingsFile = store.filePath();
    QFile file(settingsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray settingsBefore = file.readAll();
    file.close();
    auto& login = *_app->world()->loginItems;
    auto& microphone = *_app->world()->virtualAudioDriver;
    QString error;
    QVERIFY(login.registerApp(&error));
    microphone.setInstalled(true);

    _answer = confirm;
    MainWidget::Services s = services();
    s.settings = &store;
    MainWidget w(s);
    w.updateSettingsPage();
    auto* link = settingsPageRow(w, QStringLiteral("App Information"))->findChild<QPushButton*>(QStringLiteral("uninstall_button"));
    QVERIFY(link);
    link->click();

    QVERIFY(!_boxes.isEmpty());
    QCOMPARE(_boxes.first().text, QStringLiteral("Are you sure you want to completely uninstall the application?"));
    QCOMPARE(_boxes.first().noText, QStringLiteral("No"));
    QCOMPARE(_boxes.first().yesText, QStringLiteral("Yes"));
    const QList<platform::sim::PrivilegedRunner::Call> calls = runner().calls().mid(callsBefore);
    QCOMPARE(calls.size(), confirm ? 1 : 0);
    if (confirm)
        QCOMPARE(calls.first().args, QStringList{QStringLiteral("uninstall")});

    if (userPartsGo) {
        QVERIFY(!QFileInfo::exists(settingsFile));
        QVERIFY(!login.isRegistered());
        QVERIFY(!microphone.isInstalled());
        // The running store writes no more: a last change and quitting do
        // not bring the file back.
        store.setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, true);
        store.flush();
        QVERIFY(!QFileInfo::exists(settingsFile));
    } else {
        // Nothing of the user's changed.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settingsBefore);
        file.close();
        QVERIFY(login.isRegistered());
        QVERIFY(microphone.isInstalled());
        // The next switch keeps every group the file held.
        settingsSwitch(w, QStringLiteral("Low power mode"))->click();
        store.flush();
        const QSettings written(settingsFile, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("TextOverlay")).toMap().value(QStringLiteral("TextLine1")).toString(),
                 QStringLiteral("mine"));
    }
    if (!confirm) {
        QCOMPARE(_boxes.size(), 1);
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(_shutdowns.isEmpty());
        return;
    }
    QVERIFY(w.isEnabled());
    if (removed) {
        // The real helper removed the copy; the application ends.
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_shutdowns, QList<int>{0});
        return;
    }
    QCOMPARE(_boxes.size(), 2);
    const QString root = _app->world()->installRoot->rootPath();
    QCOMPARE(_boxes.last().text, QStringLiteral("There was an error while trying to uninstall the app from %1.<br>"
                                                "Please try to remove it manually from the %1 folder.")
                                     .arg(root));
    QCOMPARE(_boxes.last().yesText, QStringLiteral("Ok"));
    QVERIFY(_shutdowns.isEmpty());
}

void tst_GeneralRowsWiring::uninstallKeepsWindowPainting()
{
    // The helper waits for the user's password; meanwhile the window paints
    // but takes no input.
    QSemaphore started;
    QSemaphore proceed;
    runner().setScript([&](const platform::sim::PrivilegedRunner::Call&, const platform::PrivilegedRunner::OutputSink&) {
        started.release();
        proceed.tryAcquire(1, kHangGuardMs);
        platform::PrivilegedRunner::Result r;
        r.ran = true;
        r.exitCode = 1;
        return r;
    });
    MainWidget w(services());
    w.updateSettingsPage();
    auto* link = settingsPageRow(w, QStringLiteral("App Information"))->findChild<QPushButton*>(QStringLiteral("uninstall_button"));
    bool sawDisabled = false;
    bool ranMeanwhile = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (!started.tryAcquire())
            return;
        poll.stop();
        ranMeanwhile = true;
        sawDisabled = !w.isEnabled();
        proceed.release();
    });
    poll.start(1);
    link->click();
    QVERIFY(ranMeanwhile);
    QVERIFY(sawDisabled);
    QVERIFY(w.isEnabled());
    QCOMPARE(_boxes.size(), 2);
}

void tst_GeneralRowsWiring::saveFailureIsToldOnce()
{
    BaseSettings* store = _app->app()->setMgr();
    store->setSaveTiming(0);
    const QString path = store->filePath();
    const auto restore = qScopeGuard([store, path] {
        QDir().rmdir(path);
        store->flush();
        store->setSaveTiming(250);
    });
    QVERIFY(store->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, false));
    MainWidget w(services());
    w.updateSettingsPage();
    QCheckBox* lowPower = settingsSwitch(w, QStringLiteral("Low power mode"));
    QVERIFY(lowPower);

    // A folder where the file was: no write succeeds, for root either. Every
    // click fails to save; the user is told once, with the file and why.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    for (int i = 0; i < 3; ++i)
        lowPower->click();
    QTRY_COMPARE(_boxes.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(_boxes.size(), 1);
    QCOMPARE(_boxes.first().text,
             QStringLiteral("Your settings could not be saved to %1 (it is not a regular file).").arg(path));
    QCOMPARE(_boxes.first().yesText, QStringLiteral("Ok"));
    QVERIFY(store->saveFailing());

    // Once the file can be written, the next change saves them all, and a
    // later failure is told again.
    QVERIFY(QDir().rmdir(path));
    lowPower->click();
    QVERIFY(!store->saveFailing());
    {
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("General")).toMap().value(QStringLiteral("LowPowerMode")).toBool(),
                 lowPower->isChecked());
    }
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    lowPower->click();
    QTRY_COMPARE(_boxes.size(), 2);
}

QTEST_APPLESS_MAIN(tst_GeneralRowsWiring)
#include "tst_GeneralRowsWiring.moc"
