/*
 * Tests AVFUtils' device lookup, volume and mute against the simulated audio control, which init
 * refills with four named devices. The control records each request as a text line in calls() and
 * can be set to fail one operation, or the device listing, with a status code, so the tests check
 * results, log lines and which requests were made.
 */
#include "media/AVFUtils.h"

#include "platform/sim/AudioDeviceControl.h"
#include "platform/sim/World.h"

#include <QRegularExpression>
#include <QTest>

using SimControl = platform::sim::AudioDeviceControl;

class TestAVFUtils : public QObject {
    Q_OBJECT
private slots:
    void init();
    void lookup_data();
    void lookup();
    void byNameActsOnTheFoundDevice();
    void notFoundLeavesOutputAlone();
    void muteFlagNonzeroIsMuted();
    void failuresAreLoggedAndReported_data();
    void failuresAreLoggedAndReported();
    void listFailures_data();
    void listFailures();

private:
    std::shared_ptr<platform::sim::World> _world;
    std::shared_ptr<SimControl> _control;
    // Ids handed out by addDevice in init; 0 stands for no device in the lookup table.
    unsigned int _alpha = 0, _beta = 0, _other = 0, _outputOnly = 0;
};

void TestAVFUtils::init()
{
    _world = platform::sim::World::install();
    _control = _world->audioDeviceControl;
    // Only these four devices exist, in this order, and order matters because lookup takes the
    // first match. The rows below find alpha and beta only in input scope and the speaker only in
    // output scope.
    _control->removeAllDevices();
    _other = _control->addDevice(QStringLiteral("Other Tessary Camera"), true, true);
    _alpha = _control->addDevice(QStringLiteral("Tessary Camera Alpha and more"), true, false);
    _beta = _control->addDevice(QStringLiteral("   tessary camera beta  "), true, false);
    _outputOnly = _control->addDevice(QStringLiteral("Tessary Camera Speaker"), false, true);
}

// Matching is a case-insensitive prefix test against the trimmed device name. For "Tessary Camera"
// in input scope, "Other Tessary Camera" does not start with it and alpha comes before beta, so
// alpha wins; an empty search matches other, the first input device.
void TestAVFUtils::lookup_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("expected"); // alpha, beta, other, speaker or none
    QTest::newRow("prefix, first of two matches") << "Tessary Camera" << true << "alpha";
    QTest::newRow("case and leading blanks of the name") << "TESSARY CAMERA B" << true << "beta";
    QTest::newRow("longer prefix") << "Tessary Camera Al" << true << "alpha";
    QTest::newRow("second word alone") << "Camera" << true << "none";
    QTest::newRow("name with a word before is skipped") << "Tessary Camera" << false << "speaker";
    QTest::newRow("scope decides") << "Tessary Camera Speaker" << true << "none";
    QTest::newRow("search blanks trimmed") << "  Tessary Camera Beta\t" << true << "beta";
    QTest::newRow("empty matches the first") << "" << true << "other";
    QTest::newRow("no match") << "Tessary Camera Gamma" << true << "none";
}

void TestAVFUtils::lookup()
{
    QFETCH(QString, search);
    QFETCH(bool, input);
    QFETCH(QString, expected);
    const QMap<QString, unsigned int> ids{
        {"alpha", _alpha}, {"beta", _beta}, {"other", _other}, {"speaker", _outputOnly}, {"none", 0}};
    // getAudioDeviceIdByName gets the search already trimmed, while isDeviceAvailable gets it raw
    // and must give the same answer.
    QCOMPARE(AVFUtils::getAudioDeviceIdByName(search.trimmed(), input), ids.value(expected));
    // A miss in isDeviceAvailable is expected to log "Device not found:".
    if (expected == QLatin1String("none"))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Device not found:"));
    QCOMPARE(AVFUtils::isDeviceAvailable(search, input), expected != QLatin1String("none"));
}

// Names match despite case and blanks, and only beta changes while alpha keeps 1.0. Each by-name
// call lists the devices first, so the final getMute leaves a listDevices line just before its
// own.
void TestAVFUtils::byNameActsOnTheFoundDevice()
{
    QVERIFY(AVFUtils::setDeviceVolumeByName(QStringLiteral(" tessary camera beta "), 0.15f, true));
    QVERIFY(AVFUtils::setDeviceMuteByName(QStringLiteral("Tessary Camera Beta"), true, true));
    QCOMPARE(_control->device(_beta)->inputVolume, 0.15f);
    QCOMPARE(_control->device(_beta)->inputMute, 1u);
    QCOMPARE(_control->device(_alpha)->inputVolume, 1.0f);

    float volume = -1;
    bool mute = false;
    QVERIFY(AVFUtils::getDeviceVolumeByName(QStringLiteral("Tessary Camera Beta"), volume, true));
    QVERIFY(AVFUtils::getDeviceMuteByName(QStringLiteral("Tessary Camera Beta"), mute, true));
    QCOMPARE(volume, 0.15f);
    QVERIFY(mute);

    const QString b = QString::number(_beta);
    const QStringList tail = _control->calls().mid(_control->calls().size() - 2);
    QCOMPARE(tail, (QStringList{"listDevices input", "getMute " + b + " input"}));
    QVERIFY(_control->calls().contains("setVolume " + b + " 0.15 input"));
    QVERIFY(_control->calls().contains("setMute " + b + " 1 input"));
}

// A miss writes nothing to the outputs and sends no request beyond listing.
void TestAVFUtils::notFoundLeavesOutputAlone()
{
    float volume = 0.42f;
    bool mute = true;
    const QRegularExpression notFound("^Device not found: \"Nothing\"");
    QTest::ignoreMessage(QtDebugMsg, notFound);
    QVERIFY(!AVFUtils::getDeviceVolumeByName(QStringLiteral("Nothing"), volume, true));
    QTest::ignoreMessage(QtDebugMsg, notFound);
    QVERIFY(!AVFUtils::getDeviceMuteByName(QStringLiteral("Nothing"), mute, true));
    QTest::ignoreMessage(QtDebugMsg, notFound);
    QVERIFY(!AVFUtils::setDeviceVolumeByName(QStringLiteral("Nothing"), 1.0f, true));
    QTest::ignoreMessage(QtDebugMsg, notFound);
    QVERIFY(!AVFUtils::setDeviceMuteByName(QStringLiteral("Nothing"), false, true));
    QCOMPARE(volume, 0.42f);
    QCOMPARE(mute, true);
    for (const QString& call : _control->calls())
        QVERIFY2(call.startsWith(QLatin1String("listDevices")), qPrintable(call));
}

// Any nonzero mute flag, here 2, reads as muted; 0 reads as not muted.
void TestAVFUtils::muteFlagNonzeroIsMuted()
{
    _control->setDeviceMuteFlag(_alpha, true, 2);
    bool mute = false;
    QVERIFY(AVFUtils::getAudioMute(_alpha, mute, true));
    QVERIFY(mute);
    _control->setDeviceMuteFlag(_alpha, true, 0);
    QVERIFY(AVFUtils::getAudioMute(_alpha, mute, true));
    QVERIFY(!mute);
}

void TestAVFUtils::failuresAreLoggedAndReported_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("text");
    QTest::newRow("set volume") << int(SimControl::Operation::SetVolume) << "Failed to set volume, status: 7";
    QTest::newRow("get volume") << int(SimControl::Operation::GetVolume) << "Failed to get volume, status: 7";
    QTest::newRow("set mute") << int(SimControl::Operation::SetMute) << "Failed to set volume, status: 7";
    QTest::newRow("get mute") << int(SimControl::Operation::GetMute) << "Failed to get volume, status: 7";
}

// The failing request returns false after logging the row's text once, and neither output argument
// is written.
void TestAVFUtils::failuresAreLoggedAndReported()
{
    QFETCH(int, operation);
    QFETCH(QString, text);
    _control->setFailure(SimControl::Operation(operation), 7);
    float volume = 0.5f;
    bool mute = true;
    QTest::ignoreMessage(QtDebugMsg, qPrintable(text));
    bool ok = true;
    switch (SimControl::Operation(operation)) {
    case SimControl::Operation::SetVolume:
        ok = AVFUtils::setDeviceVolumeByName(QStringLiteral("Tessary Camera"), 0.3f, true);
        break;
    case SimControl::Operation::GetVolume:
        ok = AVFUtils::getDeviceVolumeByName(QStringLiteral("Tessary Camera"), volume, true);
        break;
    case SimControl::Operation::SetMute:
        ok = AVFUtils::setDeviceMuteByName(QStringLiteral("Tessary Camera"), false, true);
        break;
    case SimControl::Operation::GetMute:
        ok = AVFUtils::getDeviceMuteByName(QStringLiteral("Tessary Camera"), mute, true);
        break;
    }
    QVERIFY(!ok);
    QCOMPARE(volume, 0.5f);
    QCOMPARE(mute, true);
}

// Status 6 at connecting or at listing each logs its own line; lookup then returns 0, and
// isDeviceAvailable logs that line followed by "Device not found".
void TestAVFUtils::listFailures_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("text");
    QTest::newRow("unreachable") << int(SimControl::ListStage::Connect) << "Failed to get data size, status: 6";
    QTest::newRow("list refused") << int(SimControl::ListStage::List) << "Failed to get devices, status: 6";
}

void TestAVFUtils::listFailures()
{
    QFETCH(int, stage);
    QFETCH(QString, text);
    _control->setListFailure(6, SimControl::ListStage(stage));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(text));
    QCOMPARE(AVFUtils::getAudioDeviceIdByName(QStringLiteral("Tessary"), true), 0u);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(text));
    QTest::ignoreMessage(QtDebugMsg, "Device not found: \"Tessary\"");
    QVERIFY(!AVFUtils::isDeviceAvailable(QStringLiteral("Tessary"), true));
}

QTEST_GUILESS_MAIN(TestAVFUtils)
#include "tst_AVFUtils.moc"
