/*
 * Drives UpdateManager's manifest handling through table-driven Qt tests: convertToList turns a
 * parsed JSON object into the offered updates plus an error code, parseVersionNumber splits a
 * version string into numbers, and errorToString maps each code to text. Each table row builds a
 * manifest from the small JSON helpers. The matching test function parses it, runs a fresh manager
 * whose own version is fixed, and compares the error, the offered versions in order, and each
 * entry's mandatory flag. The rows record the expected behaviour at each edge: wrong types, bad
 * URLs, version shapes, platform matching and numbers beyond int range.
 */
#include "setup/UpdateManager.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// JSON written with single quotes, for readability.
QString q(const char* text)
{
    // Every single quote becomes a double quote, so text built with q cannot hold a literal single
    // quote inside a JSON string.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

UpdateManager::Config config()
{
    UpdateManager::Config c;
    c.manifestUrl = QUrl(QStringLiteral("https://updates.tessary.test/TessaryControl/update_manifest.json"));
    // Under the major*100000 + minor*1000 + patch number the tests check, 25004 is version 0.25.4,
    // which the "running version skipped" row relies on.
    c.ownVersionNumber = 25004;
    return c;
}

QString entry(const QString& os, const QString& version, const QString& extra = QString())
{
    // %2 appears twice, so the package path repeats the version; %3 is spliced inside the object,
    // so extra text must start with a comma, as the mandatory rows do.
    return (q("{'os':'%1','version':'%2','url':'https://updates.tessary.test/p/%2.pkg'%3}"))
        .arg(os, version, extra);
}

} // namespace

class TestUpdateManifest : public QObject {
    Q_OBJECT
private slots:
    void convertToList_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QList<bool>>("mandatory");
        // Templates for a manifest with one or two entries, filled in with arg.
        const QString one = (q("{'updates':[%1]}"));
        const QString two = (q("{'updates':[%1,%2]}"));
        // Rows with no usable updates list expect no error and an empty result, not a failure.
        QTest::newRow("no updates key") << "{}" << 0 << QStringList{} << QList<bool>{};
        QTest::newRow("empty array") << q("{'updates':[]}") << 0 << QStringList{} << QList<bool>{};
        QTest::newRow("updates not an array") << (q("{'updates':%1}")).arg(entry("linux", "1.0.0")) << 0
                                              << QStringList{} << QList<bool>{};
        // A non-object element counts as a missing field.
        QTest::newRow("element not an object") << q("{'updates':[5]}") << int(UpdateManager::MissingField)
                                               << QStringList{} << QList<bool>{};
        // The mac entry lacks a url and still yields MissingField with an empty list, so the url
        // is expected to be checked on every entry whatever its os, and an error empties the whole
        // result.
        QTest::newRow("other platform without url")
            << two.arg(entry("linux", "1.0.0"), q("{'os':'mac','version':'9.0.0'}")) << int(UpdateManager::MissingField)
            << QStringList{} << QList<bool>{};
        // Versions need exactly three dot-separated parts; two or four give InvalidVersion.
        QTest::newRow("two-part version") << one.arg(entry("linux", "1.2")) << int(UpdateManager::InvalidVersion)
                                          << QStringList{} << QList<bool>{};
        QTest::newRow("four-part version") << one.arg(entry("linux", "1.2.3.4")) << int(UpdateManager::InvalidVersion)
                                           << QStringList{} << QList<bool>{};
        // 1..3 reads as 1.0.3, number 100003, above 25004, so it is offered with its text
        // unchanged.
        QTest::newRow("empty part reads 0") << one.arg(entry("linux", "1..3")) << 0 << QStringList{"1..3"}
                                            << QList<bool>{false};
        // a.b.c reads as 0.0.0, number 0, not above 25004, so nothing is offered and no error is
        // raised.
        QTest::newRow("letters read 0, not newer") << one.arg(entry("linux", "a.b.c")) << 0 << QStringList{}
                                                   << QList<bool>{};
        // 0.25.4 equals the own number 25004 and is dropped; only strictly newer versions are
        // kept.
        QTest::newRow("running version skipped, next offered")
            << two.arg(entry("linux", "0.25.4"), entry("linux", "0.25.5")) << 0 << QStringList{"0.25.5"}
            << QList<bool>{false};
        // The result is sorted newest first whatever the manifest order, and each entry keeps its
        // own mandatory flag, which is false when absent.
        QTest::newRow("newest first, mandatory kept per entry")
            << two.arg(entry("linux", "0.26.0", q(",'mandatory':true")), entry("linux", "1.0.0")) << 0
            << QStringList{"1.0.0", "0.26.0"} << QList<bool>{false, true};
        // Only the exact text linux is expected to match; case or suffix variants are skipped
        // without an error.
        QTest::newRow("platform compared exactly")
            << (q("{'updates':[%1,%2,%3]}")).arg(entry("Linux", "2.0.0"), entry("linux-arm", "2.0.0"), entry("mac", "2.0.0"))
            << 0 << QStringList{} << QList<bool>{};
        // A non-boolean mandatory value reads as false rather than failing the entry.
        QTest::newRow("mandatory not a boolean") << one.arg(entry("linux", "1.0.0", q(",'mandatory':'yes'"))) << 0
                                                 << QStringList{"1.0.0"} << QList<bool>{false};
        QTest::newRow("version not a string") << one.arg(q("{'os':'linux','version':1,'url':'https://updates.tessary.test/a.pkg'}"))
                                              << int(UpdateManager::InvalidVersion) << QStringList{} << QList<bool>{};
        QTest::newRow("url not a string") << one.arg(q("{'os':'linux','version':'1.0.0','url':5}"))
                                          << int(UpdateManager::MissingField) << QStringList{} << QList<bool>{};
        // A non-string os is treated as a non-matching platform, not as an error.
        QTest::newRow("os not a string") << one.arg(q("{'os':5,'version':'1.0.0','url':'https://updates.tessary.test/a.pkg'}"))
                                         << 0 << QStringList{} << QList<bool>{};
        // URLs must use https, the manifest's host and no user name; each of these rows expects
        // MissingField.
        QTest::newRow("url over http") << one.arg(q("{'os':'linux','version':'1.0.0','url':'http://updates.tessary.test/a.pkg'}"))
                                       << int(UpdateManager::MissingField) << QStringList{} << QList<bool>{};
        QTest::newRow("url on another host") << one.arg(q("{'os':'linux','version':'1.0.0','url':'https://mirror.example/a.pkg'}"))
                                             << int(UpdateManager::MissingField) << QStringList{} << QList<bool>{};
        QTest::newRow("url with a user name") << one.arg(q("{'os':'linux','version':'1.0.0','url':'https://x@updates.tessary.test/a.pkg'}"))
                                              << int(UpdateManager::MissingField) << QStringList{} << QList<bool>{};
        // 30000.0.0 gives 30000*100000 = 3,000,000,000, past the int maximum of 2,147,483,647; the
        // row expects it not to be offered and no error.
        QTest::newRow("combined number beyond int") << one.arg(entry("linux", "30000.0.0")) << 0 << QStringList{}
                                                    << QList<bool>{};
    }
    void convertToList()
    {
        QFETCH(QString, json);
        QFETCH(int, error);
        QFETCH(QStringList, versions);
        QFETCH(QList<bool>, mandatory);
        QJsonParseError parse;
        // A malformed row would yield an empty object and pass as "no updates"; the parse check
        // stops that.
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8(), &parse).object();
        QCOMPARE(parse.error, QJsonParseError::NoError);
        UpdateManager manager(config());
        // Seeded with ParseFailed so that rows expecting 0 prove convertToList writes the success
        // code rather than leaving the variable as it was.
        UpdateManager::UpdateError got = UpdateManager::ParseFailed;
        const auto list = manager.convertToList(object, got);
        QCOMPARE(int(got), error);
        QStringList gotVersions;
        QList<bool> gotMandatory;
        for (const auto& info : list) {
            gotVersions << info.version;
            gotMandatory << info.mandatory;
            // Each returned entry must carry a versionNumber consistent with its parsed parts,
            // e.g. 0.26.1 gives 26001.
            QCOMPARE(info.versionNumber, info.major * 100000 + info.minor * 1000 + info.patch);
        }
        QCOMPARE(gotVersions, versions);
        QCOMPARE(gotMandatory, mandatory);
    }

    void entryFields()
    {
        UpdateManager manager(config());
        UpdateManager::UpdateError error;
        // The unknown extra key must be ignored, and whats_new_url must be carried into
        // whatsNewUrl.
        const auto list = manager.convertToList(
            QJsonDocument::fromJson(q("{'updates':[{'os':'linux','version':'0.26.1','url':'https://updates.tessary.test/u.pkg','whats_new_url':'https://updates.tessary.test/n.html','extra':1}]}").toUtf8())
                .object(),
            error);
        QCOMPARE(list.size(), 1);
        const auto& u = list.first();
        QCOMPARE(u.major, 0);
        QCOMPARE(u.minor, 26);
        QCOMPARE(u.patch, 1);
        QCOMPARE(u.versionNumber, 26001);
        QCOMPARE(u.url, QStringLiteral("https://updates.tessary.test/u.pkg"));
        QCOMPARE(u.whatsNewUrl, QStringLiteral("https://updates.tessary.test/n.html"));
    }

    void parseVersionNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("three") << "1.2.3" << QList<int>{1, 2, 3};
        QTest::newRow("empty middle") << "1..3" << QList<int>{1, 0, 3};
        QTest::newRow("letters") << "a.b.c" << QList<int>{0, 0, 0};
        // An empty string yields one part reading 0, not an empty list; a trailing dot adds a 0
        // part, and a part beyond int range reads 0.
        QTest::newRow("empty") << "" << QList<int>{0};
        QTest::newRow("beyond int") << "99999999999.1.1" << QList<int>{0, 1, 1};
        QTest::newRow("trailing dot") << "1.2." << QList<int>{1, 2, 0};
    }
    void parseVersionNumber()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, numbers);
        QCOMPARE(UpdateManager::parseVersionNumber(text), numbers);
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("NoError") << 0 << "no error";
        QTest::newRow("ManifestDownloadFailed") << 1 << "failed to download update manifest";
        QTest::newRow("UpdateDownloadFailed") << 2 << "failed to download update file";
        QTest::newRow("FileDownloadFailed") << 3 << "no error";
        QTest::newRow("FileDownloadInterruped") << 4 << "download was interrupted";
        QTest::newRow("ParseFailed") << 5 << "failed to parse update manifest";
        QTest::newRow("MissingField") << 6 << "update manifest has missing fields";
        QTest::newRow("InvalidVersion") << 7 << "update manifest contains invalid version";
        QTest::newRow("CorruptUpdateFile") << 8 << "corrupted update file";
        QTest::newRow("FailedToWriteUpdateFile") << 9 << "failed to write update file";
        QTest::newRow("FailedToStartInstaller") << 10 << "failed to start installer";
        // An out-of-range code is cast in and is expected to fall back to the no-error text.
        QTest::newRow("out of range") << 42 << "no error";
    }
    void errorTexts()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(UpdateManager::errorToString(UpdateManager::UpdateError(error)), text);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestUpdateManifest)
#include "tst_UpdateManifest.moc"
