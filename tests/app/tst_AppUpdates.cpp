// The update dialogs and relay signals of App, driven by the update
// manager's signals; message boxes are answered by a presenter.

#include "app/App.h"
#include "gui/MainWidget.h"
#include "platform/sim/World.h"
#include "setup/UpdateManager.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// One message box as the presenter saw it: the request App made, and whether the main window was
// visible at that moment.
struct Box {
    App::MessageRequest request;
    bool windowVisible = false;
};

} // namespace

class TestAppUpdates : public QObject {
    Q_OBJECT

    QList<Box> _boxes;
    // Decides what each box returns; when unset, the presenter returns false for every box.
    std::function<bool(const App::MessageRequest&)> _answer;
    // Counts App::onDownloaderStarted across a case; init sets it back to zero.
    int _downloadsStarted = 0;

    App* app() { return App::instance(); }
    UpdateManager* manager() { return app()->updateMgr(); }

    // Builds an update offer with the given version text and mandatory flag; every other field is
    // fixed, so cases differ only in those two.
    static UpdateManager::UpdateInfo offer(const QString& version, bool mandatory)
    {
        UpdateManager::UpdateInfo ui;
        ui.version = version;
        ui.major = 0;
        ui.minor = 26;
        ui.mandatory = mandatory;
        ui.versionNumber = 26000;
        // Off the (absent) update server: the download job fails at once.
        ui.url = QStringLiteral("https://elsewhere.invalid/p.pkg");
        return ui;
    }

private slots:
    void initTestCase()
    {
        // Installed once for every case: records each box together with the window's visibility at
        // that moment, then answers through _answer.
        App::setMessagePresenter([this](const App::MessageRequest& request) {
            _boxes << Box{request, app()->mainWindow() && app()->mainWindow()->isVisible()};
            return _answer ? _answer(request) : false;
        });
        // The manager comes from the factory set in main; it is set up once and shared by all
        // cases, which is why cleanup waits for downloads to end.
        app()->setupUpdateManager();
        QVERIFY(manager());
        connect(app(), &App::onDownloaderStarted, this, [this] { ++_downloadsStarted; });
    }
    // Clears the boxes, the answer and the download count so that no case sees what an earlier one
    // left.
    void init()
    {
        _boxes.clear();
        _answer = nullptr;
        _downloadsStarted = 0;
    }
    void cleanup()
    {
        // Let a started download end before the next case.
        QTest::qWait(50);
    }

    // Mandatory offers have no No button, and they download whatever the answer, closing the box
    // included; optional offers download only on yes.
    void offer_data()
    {
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("noText");
        QTest::addColumn<QString>("yesText");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("optional, yes") << false << "yes" << "No" << "Yes" << true;
        QTest::newRow("optional, no") << false << "no" << "No" << "Yes" << false;
        QTest::newRow("optional, closed") << false << "closed" << "No" << "Yes" << false;
        QTest::newRow("mandatory, ok") << true << "yes" << "" << "Ok" << true;
        QTest::newRow("mandatory, closed") << true << "closed" << "" << "Ok" << true;
    }
    void offer()
    {
        QFETCH(bool, mandatory);
        QFETCH(QString, answer);
        QFETCH(QString, noText);
        QFETCH(QString, yesText);
        QFETCH(bool, downloads);
        // Only the offer box with the answer "yes" returns true, so "no" and "closed" give the
        // same result, and any later box is declined.
        _answer = [answer](const App::MessageRequest& r) {
            return r.text.startsWith(QStringLiteral("There is a new update")) && answer == QLatin1String("yes");
        };
        // The signal is emitted on the manager directly, so App handles it as if the manager had
        // found the update.
        emit manager()->onNewUpdateAvailable(offer(QStringLiteral("0.26.0"), mandatory));
        QTRY_VERIFY(!_boxes.isEmpty());
        const App::MessageRequest& r = _boxes.first().request;
        QCOMPARE(r.text, QStringLiteral("There is a new update available (v0.26.0).<br>%1<br><br>")
                             .arg(mandatory ? QStringLiteral("The update will start right away.")
                                            : QStringLiteral("Would you like to install now?")));
        QCOMPARE(r.noText, noText);
        QCOMPARE(r.yesText, yesText);
        QCOMPARE(r.informativeText, QStringLiteral("(download will be done in background)"));
        // The download starts through a queued call: wait for it, or give a
        // wrongly started one the time to show.
        if (downloads) {
            // QTRY keeps polling the event loop until the queued start has run and the counter
            // reaches 1.
            QTRY_COMPARE(_downloadsStarted, 1);
        } else {
            // Gives a wrongly queued download start 50 ms to run before the count is checked.
            QTest::qWait(50);
            QCOMPARE(_downloadsStarted, 0);
        }
    }

    void offeredVersionIsEscaped()
    {
        // The version carries markup; the box text is rich text, so it has to show the markup as
        // characters.
        emit manager()->onNewUpdateAvailable(offer(QStringLiteral("0.26.0<img src=x>"), false));
        // Checked at once, without QTRY: the presenter has already run during the emit.
        QVERIFY(!_boxes.isEmpty());
        // The < and > of the version come out as &lt; and &gt;, so the image tag shows as text and
        // is not rendered.
        QVERIFY(_boxes.first().request.text.contains(QStringLiteral("(v0.26.0&lt;img src=x&gt;)")));
    }

    // Errors raised while checking and errors raised while updating get different opening phrases;
    // the phrase in parentheses comes from the error value.
    void errorBoxes_data()
    {
        QTest::addColumn<bool>("whileChecking");
        // An int column, cast back to UpdateManager::UpdateError when the case runs.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("check failed") << true << int(UpdateManager::ManifestDownloadFailed)
                                      << "There was an error while checking for updates (failed to download update manifest).<br>Please try again later.";
        QTest::newRow("manifest rejected") << true << int(UpdateManager::MissingField)
                                           << "There was an error while checking for updates (update manifest has missing fields).<br>Please try again later.";
        QTest::newRow("update failed") << false << int(UpdateManager::FailedToStartInstaller)
                                       << "There was an error while updating (failed to start installer).<br>Please try again later.";
        QTest::newRow("corrupt package") << false << int(UpdateManager::CorruptUpdateFile)
                                         << "There was an error while updating (corrupted update file).<br>Please try again later.";
    }
    void errorBoxes()
    {
        QFETCH(bool, whileChecking);
        QFETCH(int, error);
        QFETCH(QString, text);
        if (whileChecking)
            emit manager()->onCheckForUpdateError(UpdateManager::UpdateError(error));
        else
            emit manager()->onUpdateError(UpdateManager::UpdateError(error));
        // Exactly one box, shown during the emit, with only an Ok button and no informative text.
        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().request.text, text);
        QCOMPARE(_boxes.first().request.noText, QString());
        QCOMPARE(_boxes.first().request.yesText, QStringLiteral("Ok"));
        QCOMPARE(_boxes.first().request.informativeText, QString());
    }

    void noUpdatesBox()
    {
        // The box is shown during the emit, so the count is checked at once.
        emit manager()->onNoUpdatesAvailable();
        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().request.text, QStringLiteral("You are running the latest version."));
    }

    void relaysArriveOnTheGuiThread()
    {
        QList<float> values;
        QList<QThread*> threads;
        QStringList relayed;
        // Direct connections run each lambda on the thread that emits App's signal, so the
        // recorded thread shows where App relays it.
        QList<QMetaObject::Connection> connections{
            connect(app(), &App::onDownloaderProgress, this, [&](float p) {
                values << p;
                threads << QThread::currentThread();
            }, Qt::DirectConnection),
            connect(app(), &App::onUpdaterStarted, this, [&] { relayed << QStringLiteral("updaterStarted"); }, Qt::DirectConnection),
            connect(app(), &App::onUpdaterFinished, this, [&] { relayed << QStringLiteral("updaterFinished"); }, Qt::DirectConnection),
            connect(app(), &App::onDownloaderFinished, this, [&] { relayed << QStringLiteral("downloaderFinished"); }, Qt::DirectConnection),
        };
        UpdateManager* m = manager();
        // The manager's signals come from a thread other than the GUI thread, as they would from a
        // worker.
        QThread* emitter = QThread::create([m] {
            emit m->onCheckForUpdatesStarted();
            emit m->onDownloadProgress(42.5f);
            emit m->onDownloadProcessFinished();
            emit m->onCheckForUpdatesFinished();
        });
        emitter->start();
        // Waits up to 5 s for the thread to finish; it is deleted only after it has stopped.
        QVERIFY(emitter->wait(5000));
        delete emitter;
        // Three relays are expected: check started becomes updater started, download process
        // finished becomes downloader finished, check finished becomes updater finished; progress
        // goes to its own list.
        QTRY_COMPARE(relayed.size(), 3);
        QCOMPARE(values, QList<float>{42.5f});
        // Every progress relay ran on the application's own thread.
        QCOMPARE(threads, QList<QThread*>{app()->thread()});
        // The relays keep the order in which the manager emitted.
        QCOMPARE(relayed, (QStringList{"updaterStarted", "downloaderFinished", "updaterFinished"}));
        // The lambdas capture locals by reference, so they must be disconnected before those
        // locals go out of scope.
        for (const auto& c : connections)
            disconnect(c);
    }

    void windowHiddenBeforeInstallerStarts()
    {
        // Builds a fresh main window to show for this case.
        app()->recreateMainWindow();
        app()->mainWindow()->show();
        // Let the activation that showing causes pass first.
        QTest::qWait(100);
        QVERIFY(app()->mainWindow()->isVisible());
        // The file does not exist: the installer reports a corrupt package.
        emit manager()->onDownloadFinished(QStringLiteral("/nonexistent/Update_Tessary_0_26_0.pkg"));
        // The notice that the download is done appears during the emit, while the window is still
        // shown.
        QCOMPARE(_boxes.size(), 1);
        QCOMPARE(_boxes.first().request.text,
                 QStringLiteral("The update file was successfully downloaded and it will be installed."));
        QVERIFY(_boxes.first().windowVisible);
        // The window is already hidden when the emit returns, before the installer has run.
        QVERIFY(!app()->mainWindow()->isVisible());
        // The installer runs from the event loop, after the box has closed.
        QTRY_COMPARE(_boxes.size(), 2);
        QCOMPARE(_boxes.at(1).request.text,
                 QStringLiteral("There was an error while updating (corrupted update file).<br>Please try again later."));
        QVERIFY(!_boxes.at(1).windowVisible);
    }

    // Last: shuts the application down.
    void quittingDuringTheOfferStartsNothing()
    {
        QPointer<UpdateManager> m = manager();
        // Shuts the application down from inside the offer box, then emits both interruption
        // errors: the test expects neither to show a box.
        _answer = [m](const App::MessageRequest&) {
            App::instance()->shutdown();
            // A manager shut down mid-check or mid-download reports the
            // interruption: no error box may follow the quit.
            emit m->onCheckForUpdateError(UpdateManager::FileDownloadInterruped);
            emit m->onUpdateError(UpdateManager::FileDownloadInterruped);
            // Accepts the mandatory offer, but after shutdown no download may start.
            return true;
        };
        emit m->onNewUpdateAvailable(offer(QStringLiteral("0.26.0"), true));
        QTRY_VERIFY(app()->isQuitting());
        QTest::qWait(50);
        QVERIFY(!m);
        QCOMPARE(_downloadsStarted, 0);
        QCOMPARE(_boxes.size(), 1); // the offer only
    }
};

int main(int argc, char** argv)
{
    // A private runtime folder keeps the single-instance lock to this test.
    QTemporaryDir runtime;
    // Set before App is constructed, so its single-instance lock lives in this test's own
    // temporary folder.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // The simulated platform is installed before App exists, so App is built on it.
    auto world = platform::sim::World::install();
    App::Timing timing;
    // Both delays are a day long, so these timed steps never run during the test.
    timing.startAfterCheckMs = 24 * 3600 * 1000;
    timing.showWindowAfterExecMs = 24 * 3600 * 1000;
    App::setTiming(timing);
    App::Factory factory;
    // Every App built with this factory gets an update manager made with this version number.
    factory.updateManager = [] {
        UpdateManager::Config config;
        config.ownVersionNumber = 25004;
        return new UpdateManager(config);
    };
    App::setFactory(factory);
    // App gets only the program name; QTest reads the full argument list.
    int appArgc = 1;
    App app(appArgc, argv);
    TestAppUpdates test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AppUpdates.moc"
