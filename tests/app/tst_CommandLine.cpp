// The command line's options and the reading of their millisecond values.
#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QTest>

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void milliseconds_data();
    void milliseconds();
};

void tst_CommandLine::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("uninstall");
    QTest::addColumn<QString>("sleep");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("quit");

    // Options not given read as an empty string, and uninstall as false.
    QTest::newRow("none") << QStringList{} << false << "" << "" << "";
    QTest::newRow("short forms") << QStringList{"-s", "3000", "-b", "/old/copy", "-q", "500"} << false << "3000"
                                 << "/old/copy" << "500";
    // Long forms take a value after = or as the next argument; "x" is returned as given, since
    // options return the raw text.
    QTest::newRow("long forms") << QStringList{"--sleep=10", "--bundle", "/a b", "--quit", "x"} << false << "10"
                                << "/a b" << "x";
    // The uninstall flag takes no value and does not stop the other options from being read.
    QTest::newRow("uninstall beside others") << QStringList{"-u", "-q", "500"} << true << "" << "" << "500";
    QTest::newRow("long uninstall") << QStringList{"--uninstall"} << true << "" << "" << "";
}

void tst_CommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, uninstall);
    QFETCH(QString, sleep);
    QFETCH(QString, bundle);
    QFETCH(QString, quit);
    // The first element is the program name, as in a real argument list.
    const CommandLine commandLine(QStringList{QStringLiteral("TessaryControl")} + args);
    QCOMPARE(commandLine.uninstall(), uninstall);
    QCOMPARE(commandLine.sleepValue(), sleep);
    QCOMPARE(commandLine.bundleValue(), bundle);
    QCOMPARE(commandLine.quitValue(), quit);
}

void tst_CommandLine::milliseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");
    QTest::newRow("500") << "500" << 500;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("0") << "0" << 0;
    // Anything that is not a non-negative base-10 integer within int range reads as 0: negatives,
    // letters, hex, overflow and the empty string.
    QTest::newRow("negative") << "-5" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("hex is not base 10") << "0x10" << 0;
    QTest::newRow("beyond int") << "99999999999" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_CommandLine::milliseconds()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QCOMPARE(CommandLine::positiveMs(text), ms);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
