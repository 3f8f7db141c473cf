/*
 * Exercises UpdateManager end to end against a local HttpResponder that serves manifests and
 * packages, a PackageFixture that builds certificates and signed packages, and a simulated
 * platform World with a temporary install root and a scriptable privileged runner. Each test
 * builds a manager through config(), attaches a Recorder that turns every signal into a short
 * string, starts a check, download or install, and compares the recorded sequence of strings.
 * waitFor spins the event loop until a given string appears, so the assertions run only after the
 * asynchronous work has reported back on the test's thread. initTestCase creates the fixture once
 * and adds its trust anchor to the process-wide TLS defaults. init and cleanup give every test a
 * fresh server, world and install root.
 */
#include "setup/UpdateManager.h"

#include "HttpResponder.h"
#include "PackageFixture.h"
#include "platform/DirectPrivilegedRunner.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/World.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Every test serves its manifest under this path, and config() builds the manager's manifest URL
// from it on whichever server is passed in.
const QString kManifestPath = QStringLiteral("/TessaryControl/update_manifest.json");

// Returns an empty array when the file cannot be opened, so a missing download compares unequal to
// any non-empty body.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects the manager's signals on the test's thread.
class Recorder : public QObject {
public:
    // Each slot is connected with this object as context, so a signal emitted on another thread is
    // queued and then handled on the recorder's thread.
    explicit Recorder(UpdateManager* m)
    {
        connect(m, &UpdateManager::onNewUpdateAvailable, this, [this](const UpdateManager::UpdateInfo& ui) {
            // The bool mandatory flag goes through arg() as 0 or 1, which is why the tests expect
            // strings such as "new:1.0.0:1".
            add(QStringLiteral("new:%1:%2").arg(ui.version).arg(ui.mandatory));
            offer = ui;
        });
        connect(m, &UpdateManager::onNoUpdatesAvailable, this, [this] { add(QStringLiteral("none")); });
        connect(m, &UpdateManager::onCheckForUpdateError, this,
                [this](UpdateManager::UpdateError e) { add(QStringLiteral("checkError:%1").arg(int(e))); });
        connect(m, &UpdateManager::onUpdateError, this,
                [this](UpdateManager::UpdateError e) { add(QStringLiteral("updateError:%1").arg(int(e))); });
        connect(m, &UpdateManager::onDownloadFinished, this, [this](const QString& p) {
            add(QStringLiteral("downloaded"));
            path = p;
        });
        connect(m, &UpdateManager::onCheckForUpdatesStarted, this, [this] { add(QStringLiteral("checkStarted")); });
        connect(m, &UpdateManager::onCheckForUpdatesFinished, this, [this] { add(QStringLiteral("checkFinished")); });
        connect(m, &UpdateManager::onDownloadProcessStarted, this, [this] { add(QStringLiteral("downloadStarted")); });
        connect(m, &UpdateManager::onDownloadProcessFinished, this, [this] { add(QStringLiteral("downloadFinished")); });
        connect(m, &UpdateManager::onDownloadProgress, this, [this](float perc) {
            add(QStringLiteral("progress"));
            progress << perc;
        });
    }
    // Every slot funnels through here so the thread check covers every signal, not just some of
    // them.
    void add(const QString& event)
    {
        events << event;
        // offThread is only ever set and never cleared, so a single off-thread delivery stays
        // visible to the later !r.offThread assertion.
        if (QThread::currentThread() != thread())
            offThread = true;
    }
    QStringList events;
    QList<float> progress;
    QString path;
    UpdateManager::UpdateInfo offer;
    bool offThread = false;
};

// Builds a manifest with one linux entry per version, each pointing at /pkg/<version>.pkg on the
// given server; only the entry whose version equals mandatory is flagged true.
QByteArray manifest(const HttpResponder& server, const QStringList& versions, const QString& mandatory = QString())
{
    QStringList entries;
    for (const QString& v : versions) {
        entries << QStringLiteral("{\"os\":\"linux\",\"version\":\"%1\",\"url\":\"%2\",\"mandatory\":%3}")
                       .arg(v, server.url(QStringLiteral("/pkg/%1.pkg").arg(v)),
                            v == mandatory ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return QStringLiteral("{\"updates\":[%1]}").arg(entries.join(QLatin1Char(','))).toUtf8();
}

// Builds the offer the manager would be handed for a download, without a manifest; components
// missing from the parse default to 0 through value().
UpdateManager::UpdateInfo offerFor(const HttpResponder& server, const QString& version)
{
    const QList<int> p = UpdateManager::parseVersionNumber(version);
    UpdateManager::UpdateInfo info;
    info.version = version;
    info.major = p.value(0);
    info.minor = p.value(1);
    info.patch = p.value(2);
    // Same packing as config()'s own version: 0.26.0 gives 26000 and 1.0.0 gives 100000. The
    // mandatory flag keeps its default.
    info.versionNumber = info.major * 100000 + info.minor * 1000 + info.patch;
    info.url = server.url(QStringLiteral("/pkg/%1.pkg").arg(version));
    return info;
}

} // namespace

using Response = HttpResponder::Response;
// Needed so QTest::addColumn<Response> can carry server responses as data-driven test columns.
Q_DECLARE_METATYPE(HttpResponder::Response)

class TestUpdateManager : public QObject {
    Q_OBJECT

    std::unique_ptr<PackageFixture> _fx;
    std::unique_ptr<HttpResponder> _server;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<QTemporaryDir> _root;

    // Builds a manager configuration that points at the given server and trusts the fixture's
    // anchor.
    UpdateManager::Config config(const HttpResponder& server) const
    {
        UpdateManager::Config c;
        c.manifestUrl = QUrl(server.url(kManifestPath));
        c.trustAnchorPem = readAll(_fx->trustAnchor());
        c.teamId = QStringLiteral(TESSARY_TEST_TEAM_ID);
        // The short timeout lets the stall cases fail within a fraction of a second instead of
        // holding up the run.
        c.transferTimeoutMs = 400;
        // 8 MiB, so the 9 MiB body in downloadErrors goes over the cap.
        c.maxPackageSize = 8 * 1024 * 1024;
        // Packed like offerFor: 0 * 100000 + 25 * 1000 + 4, that is 0.25.4, so a manifest entry
        // for 0.25.4 is not treated as newer.
        c.ownVersionNumber = 25004;
        return c;
    }
    // A server side of TLS with a certificate for the given addresses.
    QSslConfiguration serverTls(const QString& name, bool trusted = true,
                                const QStringList& addresses = {QStringLiteral("127.0.0.1")}) const
    {
        // The fixture writes the certificate as a .pem file; the matching key is expected beside
        // it with a .key suffix.
        const QString pem = _fx->makeServerCertificate(name, trusted, addresses);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(pem).value(0));
        QFile keyFile(QString(pem).replace(QStringLiteral(".pem"), QStringLiteral(".key")));
        // If the key file is missing, the private key stays null; tls() asserts against exactly
        // that before it starts a server.
        if (keyFile.open(QIODevice::ReadOnly))
            tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        return tls;
    }
    // Polls every 5 ms while processing events, so queued signals reach the recorder; returns
    // whether the event arrived before the deadline.
    static bool waitFor(Recorder& r, const QString& event, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (!r.events.contains(event) && !deadline.hasExpired())
            QTest::qWait(5);
        return r.events.contains(event);
    }

private slots:
    // Runs once for the whole class. The fixture is shared by every test, so its certificates and
    // trust anchor stay the same across tests.
    void initTestCase()
    {
        _fx = std::make_unique<PackageFixture>();
        QVERIFY2(_fx->isValid(), qPrintable(_fx->error()));
        // https to the test servers is checked against the test authority.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_fx->trustAnchor());
        // Sets the process-wide default, so later calls to defaultConfiguration(), including those
        // in serverTls, already carry the test authority.
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    void init()
    {
        _server = std::make_unique<HttpResponder>();
        QVERIFY(_server->isListening());
        _world = platform::sim::World::install();
        _root = std::make_unique<QTemporaryDir>();
        // canonicalFilePath resolves symlinks in the temporary path before it becomes the
        // simulated install root.
        _world->installRoot->setRootPath(QFileInfo(_root->path()).canonicalFilePath());
        // The simulated privileged side checks packages against the same anchor that the manager's
        // config trusts.
        _world->privilegedRunner->direct().setTrustAnchorFile(_fx->trustAnchor());
    }
    // Releases everything init created, so no server port, files or world state carry over into
    // the next test.
    void cleanup()
    {
        _server.reset();
        _root.reset();
        _world.reset();
    }

    void check_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<qint64>("maxManifest");
        // A silent check that finds nothing newer emits only the start and finish signals.
        const QStringList none{"checkStarted", "checkFinished"};
        // Every failing check is expected to be bracketed by start and finish, with exactly one
        // error code between them.
        auto err = [](int e) { return QStringList{"checkStarted", QStringLiteral("checkError:%1").arg(e), "checkFinished"}; };
        Response notFound{404, "missing"};
        QTest::newRow("manifest 404") << notFound << false << err(1) << qint64(0);
        // A 402-byte body that the server cuts after 100 bytes, so the manager sees a truncated
        // transfer rather than bad JSON.
        Response cut{200, QByteArray(400, ' ') + "{}"};
        cut.cutAfter = 100;
        QTest::newRow("manifest cut short") << cut << false << err(4) << qint64(0);
        // Well-formed HTTP but an unterminated JSON array, which gives the parse error code 5
        // instead of a transfer code.
        QTest::newRow("not JSON") << Response{200, "{\"updates\": ["} << false << err(5) << qint64(0);
        QTest::newRow("nothing newer, silent") << Response{200, "{\"updates\":[]}"} << false << none << qint64(0);
        QTest::newRow("nothing newer, notified") << Response{200, "{\"updates\":[]}"} << true
                                                 << QStringList{"checkStarted", "none", "checkFinished"} << qint64(0);
        Response stall{200, "{}"};
        // Stalling before any byte is sent is expected to give the same code, 1, as the 404, while
        // stalling mid-body gives 4 like a cut.
        stall.stallAfter = 0;
        QTest::newRow("server never answers") << stall << false << err(1) << qint64(0);
        Response stallBody{200, QByteArray(300, ' ') + "{}"};
        stallBody.stallAfter = 50;
        QTest::newRow("server stalls in the body") << stallBody << false << err(4) << qint64(0);
        Response noLength{200, "{\"updates\":[]}"};
        // Without Content-Length the manifest is read to its end and still parsed normally.
        noLength.sendLength = false;
        QTest::newRow("no content length") << noLength << true << QStringList{"checkStarted", "none", "checkFinished"} << qint64(0);
        // A 5002-byte body against a 1000-byte cap. In every other row maxManifest is 0, which
        // leaves the config's default cap in place.
        QTest::newRow("manifest over the cap") << Response{200, QByteArray(5000, ' ') + "{}"} << false << err(1) << qint64(1000);
    }
    void check()
    {
        QFETCH(Response, response);
        QFETCH(bool, notify);
        QFETCH(QStringList, events);
        QFETCH(qint64, maxManifest);
        _server->setResponse(kManifestPath, response);
        UpdateManager::Config c = config(*_server);
        // Zero means the row keeps the config's default manifest cap.
        if (maxManifest)
            c.maxManifestSize = maxManifest;
        auto manager = std::make_unique<UpdateManager>(c);
        Recorder r(manager.get());
        QVERIFY(manager->checkForUpdate(notify));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        // The extra 20 ms lets any stray signal that follows checkFinished arrive, so the exact
        // comparison below would catch it.
        QTest::qWait(20);
        QCOMPARE(r.events, events);
        QVERIFY(!r.offThread);
        // A later check starts afresh.
        QVERIFY(manager->checkForUpdate(notify));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
    }

    void newerUpdateOffered_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::newRow("direct") << false;
        QTest::newRow("through a redirect") << true;
    }
    // The manifest lists 0.25.4, 0.26.0 and 1.0.0, with only 0.26.0 flagged mandatory.
    void newerUpdateOffered()
    {
        QFETCH(bool, redirect);
        const QByteArray body = manifest(*_server, {"0.25.4", "0.26.0", "1.0.0"}, QStringLiteral("0.26.0"));
        if (redirect) {
            Response moved{302, {}};
            // The 302 points to another path on the same server, so the redirect stays on the
            // pinned origin and is followed.
            moved.location = _server->url(QStringLiteral("/elsewhere.json")).toUtf8();
            _server->setResponse(kManifestPath, moved);
            _server->setResponse(QStringLiteral("/elsewhere.json"), Response{200, body});
        } else {
            _server->setResponse(kManifestPath, Response{200, body});
        }
        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());
        QVERIFY(manager->checkForUpdate(false));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        // Only the highest entry is offered, yet it is expected to carry the mandatory flag that
        // the manifest sets on the skipped 0.26.0.
        QCOMPARE(r.events, (QStringList{"checkStarted", "new:1.0.0:1", "checkFinished"}));
        // 1.0.0 packs to 1 * 100000 + 0 + 0.
        QCOMPARE(r.offer.versionNumber, 100000);
    }

    // Without a server a requested check still gets its answer: an error
    // saying so. The silent background check is simply not made.
    void checkWithoutServerAnswersNotConfigured()
    {
        UpdateManager::Config c = config(*_server);
        c.manifestUrl = QUrl();
        UpdateManager manager(c);
        // The silent check is refused at once. The recorder is attached only afterwards, so the
        // expected list below covers just the requested check.
        QVERIFY(!manager.checkForUpdate(false));
        Recorder r(&manager);
        QVERIFY(manager.checkForUpdate(true));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        QCOMPARE(r.events, (QStringList{"checkStarted",
                                        QStringLiteral("checkError:%1").arg(int(UpdateManager::NotConfigured)),
                                        "checkFinished"}));
        QCOMPARE(UpdateManager::errorToString(UpdateManager::NotConfigured),
                 QStringLiteral("updates are not configured in this build"));
        // Neither check reached the server, because there is no URL to send a request to.
        QVERIFY(_server->requests().isEmpty());
    }

    void tls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("certificate from the trusted authority") << true << QStringList{"checkStarted", "none", "checkFinished"};
        // A certificate from another authority fails the TLS handshake, which is expected as check
        // error 1.
        QTest::newRow("certificate from another authority") << false << QStringList{"checkStarted", "checkError:1", "checkFinished"};
    }
    void tls()
    {
        QFETCH(bool, trusted);
        QFETCH(QStringList, events);
        const QSslConfiguration tls
            = serverTls(trusted ? QStringLiteral("server") : QStringLiteral("rogue-server"), trusted);
        QVERIFY2(!tls.privateKey().isNull(), qPrintable(_fx->error()));
        HttpResponder server(tls);
        QVERIFY(server.isListening());
        server.setResponse(kManifestPath, Response{200, "{\"updates\":[]}"});
        auto manager = std::make_unique<UpdateManager>(config(server));
        Recorder r(manager.get());
        QVERIFY(manager->checkForUpdate(true));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        QCOMPARE(r.events, events);
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");
        for (const bool package : {false, true}) {
            const char* what = package ? "package" : "manifest";
            QTest::addRow("%s, same server", what) << package << "same" << true;
            QTest::addRow("%s, another host", what) << package << "host" << false;
            QTest::addRow("%s, another port", what) << package << "port" << false;
            QTest::addRow("%s, plain http", what) << package << "http" << false;
        }
    }
    // The update server is pinned for the manifest and the package alike: a
    // redirect that leaves its scheme, host or port fails the transfer, and
    // nothing is asked of the other server.
    void redirects()
    {
        QFETCH(bool, package);
        QFETCH(QString, target);
        QFETCH(bool, followed);
        const QSslConfiguration tls
            = serverTls(QStringLiteral("pinned"), true, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        HttpResponder home(tls);
        QVERIFY(home.isListening());
        std::unique_ptr<HttpResponder> other;
        if (target == "host")
            other = std::make_unique<HttpResponder>(tls, QHostAddress(QStringLiteral("127.0.0.2")));
        else if (target == "port")
            other = std::make_unique<HttpResponder>(tls);
        else if (target == "http")
            other = std::make_unique<HttpResponder>();
        // For the "same" target no second server exists, and the redirect stays on home.
        HttpResponder& server = other ? *other : home;
        if (!server.isListening())
            QSKIP("no server on the other address");
        // The moved manifest points its package URL at home, because manifest() builds the entry
        // URLs from the server passed in.
        server.setResponse(QStringLiteral("/moved.json"), Response{200, manifest(home, {"0.26.0"})});
        server.setResponse(QStringLiteral("/moved.pkg"), Response{200, QByteArray(1000, 'p')});
        Response moved{302, {}};
        moved.location = server.url(package ? QStringLiteral("/moved.pkg") : QStringLiteral("/moved.json")).toUtf8();

        auto manager = std::make_unique<UpdateManager>(config(home));
        Recorder r(manager.get());
        if (package) {
            home.setResponse(QStringLiteral("/pkg/0.26.0.pkg"), moved);
            QVERIFY(manager->downloadInstaller(offerFor(home, QStringLiteral("0.26.0"))));
            QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
            // Progress reports depend on chunk timing, so they are dropped before the exact
            // comparison.
            r.events.removeAll(QStringLiteral("progress"));
            const QStringList expected{"downloadStarted", followed ? "downloaded" : "updateError:2",
                                       "downloadFinished"};
            QCOMPARE(r.events, expected);
        } else {
            home.setResponse(kManifestPath, moved);
            QVERIFY(manager->checkForUpdate(true));
            QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
            const QStringList expected{"checkStarted", followed ? "new:0.26.0:0" : "checkError:1", "checkFinished"};
            QCOMPARE(r.events, expected);
        }
        if (!followed)
            QCOMPARE(server.requests(), QStringList());
    }

    void pacedDownloadReportsProgressSteps()
    {
        QByteArray body(1000000, '\0');
        // A varying byte pattern, so a reordered, dropped or duplicated chunk makes the final
        // content comparison fail.
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 7);
        Response paced{200, body};
        // 1000000 bytes in 10000-byte chunks every 8 ms gives about 100 chunks, enough time for
        // several progress reports.
        paced.chunkSize = 10000;
        paced.chunkIntervalMs = 8;
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), paced);
        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());
        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        QCOMPARE(r.events.first(), QStringLiteral("downloadStarted"));
        QCOMPARE(r.events.mid(r.events.size() - 2), (QStringList{"downloaded", "downloadFinished"}));
        // One report per 256000-byte step at most, never a final 100 %.
        QVERIFY(!r.progress.isEmpty());
        // Percent p maps back to p * 1000000 / 100 bytes, and dividing by 256000 gives step 0 to 3
        // for a 1000000-byte body, so at most four reports fit.
        QVERIFY(r.progress.size() <= 4);
        QSet<int> steps;
        for (float p : r.progress) {
            steps.insert(int(p * 1000000 / 100) / 256000);
        }
        // Equal counts mean that no two reports fall into the same 256000-byte step.
        QCOMPARE(steps.size(), r.progress.size());
        QVERIFY(std::is_sorted(r.progress.cbegin(), r.progress.cend()));
        // The file name is expected to carry the offered version with its dots turned into
        // underscores.
        QCOMPARE(QFileInfo(r.path).fileName(), QStringLiteral("Update_Tessary_0_26_0.pkg"));
        QCOMPARE(readAll(r.path), body);
        const QFile::Permissions others = QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther | QFile::ExeGroup;
        // The folder holding the download must grant no read or execute to group or others.
        QCOMPARE(QFileInfo(QFileInfo(r.path).absolutePath()).permissions() & others, QFile::Permissions());
    }

    void downloadWithoutLengthReportsNoProgress()
    {
        // No Content-Length is sent, so no total is known, and the exact event list below allows
        // no progress entries at all.
        Response r0{200, QByteArray(600000, 'p')};
        r0.sendLength = false;
        r0.chunkSize = 100000;
        r0.chunkIntervalMs = 5;
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), r0);
        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());
        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        QCOMPARE(r.events, (QStringList{"downloadStarted", "downloaded", "downloadFinished"}));
    }

    void downloadErrors_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("offHost");
        QTest::addColumn<int>("error");
        // 300000 bytes cut after 1000 bytes is expected to give code 4, like a mid-body stall. The
        // 404, a stall before any byte and the size cap each give 2.
        Response cut{200, QByteArray(300000, 'c')};
        cut.cutAfter = 1000;
        QTest::newRow("cut short") << cut << QString() << false << 4;
        QTest::newRow("404") << Response{404, "gone"} << QString() << false << 2;
        Response stall{200, "x"};
        stall.stallAfter = 0;
        QTest::newRow("no answer") << stall << QString() << false << 2;
        Response stallBody{200, QByteArray(300000, 's')};
        stallBody.stallAfter = 1000;
        QTest::newRow("stalls in the body") << stallBody << QString() << false << 4;
        // A folder under /proc cannot be created, which gives the write error code 9.
        QTest::newRow("folder cannot be written") << Response{200, "data"} << QStringLiteral("/proc/tessary-no-such-folder")
                                                  << false << 9;
        // 9 MiB against the 8 MiB maxPackageSize from config().
        QTest::newRow("over the size cap") << Response{200, QByteArray(9 * 1024 * 1024, 'b')} << QString() << false << 2;
        QTest::newRow("address off the update server") << Response{200, "data"} << QString() << true << 2;
    }
    void downloadErrors()
    {
        QFETCH(Response, response);
        QFETCH(QString, folder);
        QFETCH(bool, offHost);
        QFETCH(int, error);
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), response);
        UpdateManager::Config c = config(*_server);
        // An empty folder leaves the manager's default download location in place.
        c.downloadFolder = folder;
        auto manager = std::make_unique<UpdateManager>(c);
        Recorder r(manager.get());
        UpdateManager::UpdateInfo offer = offerFor(*_server, QStringLiteral("0.26.0"));
        if (offHost)
            offer.url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        QVERIFY(manager->downloadInstaller(offer));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        r.events.removeAll(QStringLiteral("progress"));
        QCOMPARE(r.events, (QStringList{"downloadStarted", QStringLiteral("updateError:%1").arg(error), "downloadFinished"}));
        if (offHost)
            QVERIFY(_server->requests().isEmpty());
    }

    void checkAndDownloadOverlap()
    {
        Response slowPkg{200, QByteArray(50000, 'd')};
        slowPkg.chunkSize = 5000;
        // 50000 bytes in 5000-byte chunks every 20 ms keeps the download running for about 200 ms,
        // long enough for the calls made while it is still running.
        slowPkg.chunkIntervalMs = 20;
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), slowPkg);
        Response slowManifest{200, "{\"updates\":[]}"};
        // Two bytes every 20 ms stretches the 14-byte manifest over roughly seven chunks, so the
        // check is still running when the download starts.
        slowManifest.chunkSize = 2;
        slowManifest.chunkIntervalMs = 20;
        _server->setResponse(kManifestPath, slowManifest);
        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());

        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        // While a download runs, both a new check and a second download are refused.
        QVERIFY(!manager->checkForUpdate(true));
        QVERIFY(!manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));

        // A download may start while a check runs; both complete.
        r.events.clear();
        QVERIFY(manager->checkForUpdate(true));
        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        QVERIFY(r.events.contains(QStringLiteral("none")));
        QVERIFY(r.events.contains(QStringLiteral("downloaded")));
    }

    // Deleting the manager ends the worker's nested wait: the download reports
    // an interruption, never an empty finished file.
    void deletionDuringDownloadReportsInterruption()
    {
        Response stall{200, QByteArray(300000, 's')};
        stall.stallAfter = 1000;
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), stall);
        UpdateManager::Config c = config(*_server);
        // The long timeout makes sure that only the deletion, not a timeout, ends the stalled
        // transfer.
        c.transferTimeoutMs = 60000;
        auto manager = std::make_unique<UpdateManager>(c);
        Recorder r(manager.get());
        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        // Waits until the request has reached the server, and the 50 ms after it lets the transfer
        // settle into the stall after its first 1000 bytes.
        QTRY_VERIFY(!_server->requests().isEmpty());
        QTest::qWait(50);
        // The recorder outlives the manager, so the signals sent while the manager is torn down
        // are still recorded.
        manager.reset();
        QTRY_VERIFY(r.events.contains(QStringLiteral("downloadFinished")));
        QCOMPARE(r.events, (QStringList{"downloadStarted", "updateError:4", "downloadFinished"}));
    }

    void runInstaller_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("packageVersion");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("installerCalls");
        // Every row serves its package as the offered 0.26.0; packageVersion is the version
        // recorded inside the package. Error 0 means no error signal.
        QTest::newRow("good package") << "team" << "0.26.0" << 0 << 1;
        QTest::newRow("another team") << "other" << "0.26.0" << 8 << 0;
        QTest::newRow("untrusted authority") << "untrusted" << "0.26.0" << 8 << 0;
        QTest::newRow("tampered") << "tampered" << "0.26.0" << 8 << 0;
        QTest::newRow("unsigned") << "unsigned" << "0.26.0" << 8 << 0;
        QTest::newRow("older version inside") << "team" << "0.25.0" << 8 << 0;
        QTest::newRow("other version than offered") << "team" << "0.27.0" << 8 << 0;
        // Versions whose combined number does not fit an int; in int arithmetic
        // the second would wrap round to exactly the offered 0.26.0.
        QTest::newRow("version beyond int") << "team" << "99999.99999.99999" << 8 << 0;
        // 42949 * 100000 + 93 * 1000 + 296 = 4294993296, which is 2^32 + 26000; wrapped to 32 bits
        // it leaves 26000, the number of 0.26.0. For the first row, 99999.99999.99999 packs to
        // 10099998999, above the int maximum.
        QTest::newRow("version wrapping to the offered one") << "team" << "42949.93.296" << 8 << 0;
        // The package is valid, but the scripted installer exits with 1, which gives error 10
        // after one call.
        QTest::newRow("installer fails") << "failing" << "0.26.0" << 10 << 1;
    }
    void runInstaller()
    {
        QFETCH(QString, kind);
        QFETCH(QString, packageVersion);
        QFETCH(int, error);
        QFETCH(int, installerCalls);
        QString pkg;
        if (kind == "team" || kind == "tampered" || kind == "failing")
            pkg = _fx->makePackage(QStringLiteral("u.pkg"), packageVersion);
        else if (kind == "other")
            pkg = _fx->makePackage(QStringLiteral("u.pkg"), packageVersion, PackageFixture::Signer::OtherTeam);
        else if (kind == "untrusted")
            pkg = _fx->makePackage(QStringLiteral("u.pkg"), packageVersion, PackageFixture::Signer::Untrusted);
        else
            pkg = _fx->makeArchive(_fx->makeInstallFolder(QStringLiteral("plain"), packageVersion), QStringLiteral("u.tar"));
        QVERIFY(!pkg.isEmpty());
        QByteArray bytes = readAll(pkg);
        if (kind == "tampered")
            bytes[bytes.indexOf("libtessary") + 2] = 'X';
        if (kind == "failing")
            _world->privilegedRunner->setScript([](const auto&, const auto&) {
                platform::PrivilegedRunner::Result res;
                res.ran = true;
                res.exitCode = 1;
                return res;
            });
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), Response{200, bytes});

        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());
        QVERIFY(manager->downloadInstaller(offerFor(*_server, QStringLiteral("0.26.0"))));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        QVERIFY(!r.path.isEmpty());
        r.events.clear();
        // runInstaller reports synchronously, so the events are compared right after the call
        // without waiting.
        manager->runInstaller(r.path);
        QCOMPARE(r.events, error ? QStringList{QStringLiteral("updateError:%1").arg(error)} : QStringList{});
        const auto calls = _world->privilegedRunner->calls();
        QCOMPARE(calls.size(), installerCalls);
        if (installerCalls) {
            QCOMPARE(calls.first().args.value(0), QStringLiteral("install-package"));
            // The verified copy is installed, not the downloaded file.
            QVERIFY(calls.first().args.value(1) != r.path);
        }
        const bool installed = QFileInfo::exists(_world->installRoot->installedCopyPath() + QStringLiteral("/VERSION"));
        // The install root gets a VERSION file exactly when no error was reported.
        QCOMPARE(installed, error == 0);
    }

    void fullUpdate()
    {
        const QByteArray pkg = readAll(_fx->makePackage(QStringLiteral("full.pkg"), QStringLiteral("0.26.0")));
        Response paced{200, pkg};
        paced.chunkSize = 1024;
        paced.chunkIntervalMs = 1;
        // 0.25.4 equals the manager's own version, so 0.26.0 is the only offer.
        _server->setResponse(kManifestPath, Response{200, manifest(*_server, {"0.25.4", "0.26.0"})});
        _server->setResponse(QStringLiteral("/pkg/0.26.0.pkg"), paced);
        auto manager = std::make_unique<UpdateManager>(config(*_server));
        Recorder r(manager.get());
        // A silent check still emits the offer when something newer exists.
        QVERIFY(manager->checkForUpdate(false));
        QVERIFY(waitFor(r, QStringLiteral("checkFinished")));
        QCOMPARE(r.offer.version, QStringLiteral("0.26.0"));
        QVERIFY(manager->downloadInstaller(r.offer));
        QVERIFY(waitFor(r, QStringLiteral("downloadFinished")));
        QVERIFY(r.events.contains(QStringLiteral("progress")));
        manager->runInstaller(r.path);
        // Both checkError and updateError entries contain "Error", so this rules out either kind
        // anywhere in the flow.
        QVERIFY(!r.events.join(QLatin1Char(' ')).contains(QStringLiteral("Error")));
        // The installed copy carries the version from inside the package, followed by a newline.
        QCOMPARE(readAll(_world->installRoot->installedCopyPath() + QStringLiteral("/VERSION")), QByteArray("0.26.0\n"));
    }
};

QTEST_MAIN(TestUpdateManager)
#include "tst_UpdateManager.moc"
