/*
 * Tests the Linux login-item support, which writes and removes an autostart desktop entry under
 * the XDG config folder. Each test runs against its own temporary folder set as XDG_CONFIG_HOME,
 * so entryPath and the files it names stay out of the real user config.
 */
#include "platform/linux/LoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class tst_LinuxLoginItems : public QObject {
    Q_OBJECT
private slots:
    void init();
    void onWritesOffRemovesRepeatIsHarmless();
    void execQuoting_data();
    void execQuoting();
    void unwritableFolderOnlyFails();

private:
    std::unique_ptr<QTemporaryDir> _config;
};

void tst_LinuxLoginItems::init()
{
    // QTest calls init before every test function, so each test starts with an empty config
    // folder; replacing the pointer deletes the previous QTemporaryDir and its contents.
    _config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", _config->path().toUtf8());
}

void tst_LinuxLoginItems::onWritesOffRemovesRepeatIsHarmless()
{
    platform::lnx::LoginItems items;
    const QString path = _config->path() + QStringLiteral("/autostart/TessaryControl.desktop");
    QCOMPARE(platform::lnx::LoginItems::entryPath(), path);

    QString error;
    // A second registration must also succeed, so an existing entry is overwritten rather than
    // treated as an error.
    QVERIFY(items.registerApp(&error));
    QVERIFY(items.registerApp(&error));
    QVERIFY(QFile::exists(path));

    // The entry is read back as INI, where the [Desktop Entry] section becomes a settings group.
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("TessaryControl"));
    QVERIFY(entry.value(QStringLiteral("Exec")).toString().contains(QCoreApplication::applicationFilePath()));

    QVERIFY(items.unregisterApp(&error));
    QVERIFY(!QFile::exists(path));
    // Removing an entry that is already gone still reports success.
    QVERIFY(items.unregisterApp(&error));
}

void tst_LinuxLoginItems::execQuoting_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain") << "/opt/TessaryControl/TessaryControl" << "/opt/TessaryControl/TessaryControl";
    // Expected Exec values after desktop-entry escaping: a path with a blank, dollar, quote,
    // backtick or backslash is wrapped in double quotes, each $, quote, backtick and backslash
    // gets a backslash, and every backslash is then doubled, so the single backslash in /x\y ends
    // up as four. A percent is only doubled and needs no quotes.
    QTest::newRow("blank") << "/home/a b/TessaryControl" << "\"/home/a b/TessaryControl\"";
    QTest::newRow("dollar") << "/home/$USER/TC" << "\"/home/\\\\$USER/TC\"";
    QTest::newRow("quote and backtick") << "/x\"y`z" << "\"/x\\\\\"y\\\\`z\"";
    QTest::newRow("backslash") << "/x\\y" << "\"/x\\\\\\\\y\"";
    QTest::newRow("percent") << "/x%fy" << "/x%%fy";
}

void tst_LinuxLoginItems::execQuoting()
{
    QFETCH(QString, argument);
    QFETCH(QString, exec);
    QCOMPARE(platform::lnx::LoginItems::execArgument(argument), exec);
}

void tst_LinuxLoginItems::unwritableFolderOnlyFails()
{
    if (::geteuid() == 0) {
        // Root writes anywhere: make the folder's place a plain file instead.
        QFile blocker(_config->path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QDir().mkpath(_config->path() + QStringLiteral("/autostart"));
        // Owner may list and enter the folder but not write it, so creating the entry file inside
        // fails.
        QFile::setPermissions(_config->path() + QStringLiteral("/autostart"), QFile::ReadOwner | QFile::ExeOwner);
    }
    platform::lnx::LoginItems items;
    QString error;
    // A failure must come back as false together with a non-empty message.
    QVERIFY(!items.registerApp(&error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(tst_LinuxLoginItems)
#include "tst_LinuxLoginItems.moc"
