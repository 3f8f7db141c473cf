// The Audio page's rows: the filter rows against the settings store, and the
// volume row against a virtual microphone playing a microphone of the private
// sound server of the test run (its levels through the simulated device
// table, whose call log shows every write, or through the real server).
#include "GuiFixture.h"
#include "HangGuard.h"
#include "PipeMicrophone.h"
#include "PulseFixture.h"

#include "gui/AudioRows.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/MainWidget.h"
#include "media/VMic.h"
#include "platform/linux/AudioDeviceControl.h"
#include "platform/sim/AudioDeviceControl.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

using SimControl = platform::sim::AudioDeviceControl;

namespace {

// Widgets of one row of a page; a member stays null when the row or that widget is missing.
struct Row {
    DraggableFrame* frame = nullptr;
    QCheckBox* toggle = nullptr;
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
    QLabel* icon = nullptr;
};

// Finds the frame by the object name Setting_ plus name in the Audio page's layout, then the
// switch, value label and icon by their object names in the frame's layout; the slider is any
// QSlider below the frame. Without a frame every member stays null.
Row findRow(MainWidget& w, const QString& name)
{
    Row r;
    r.frame = gui::findChildInLayout<DraggableFrame>(w.pageLayout(MainWidget::Audio), QStringLiteral("Setting_") + name);
    if (!r.frame)
        return r;
    r.toggle = gui::findChildInLayout<QCheckBox>(r.frame->layout(), QStringLiteral("toggle_button"));
    r.slider = r.frame->findChild<QSlider*>();
    r.value = gui::findChildInLayout<QLabel>(r.frame->layout(), QStringLiteral("value_label"));
    r.icon = gui::findChildInLayout<QLabel>(r.frame->layout(), QStringLiteral("icon_label"));
    return r;
}

// The level writes among the table's calls (device look-ups left out).
QStringList writes(const SimControl& table)
{
    // Keeps the calls whose text begins with set, in the order the table logged them.
    QStringList out;
    for (const QString& call : table.calls())
        if (call.startsWith(QLatin1String("set")))
            out << call;
    return out;
}

} // namespace

class tst_AudioRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pageRows();
    void filterSwitch_data();
    void filterSwitch();
    void filterSliderStoresWholeNumber();
    void filterSwitchedOffAtBuild();
    void filterRowBuiltOnce();
    void resetLeavesAgcAndVolumeOn();
    void volumeWithoutMicrophone();

    void volumeSwitchAndSlider();
    void refreshShowsDeviceAndWritesNothing_data();
    void refreshShowsDeviceAndWritesNothing();
    void failedMuteReadIsNeverWritten();
    void volumeRowWhileTheMicrophoneRests();
    void volumeRowOnRealServer();

private:
    MainWidget::Services services();
    QVariant stored(BaseSettings::Settings group, BaseSettings::SubSettings key);
    bool plugMicrophone();
    void unplugMicrophone();
    bool startMic();

    bool _daemon = false;
    std::unique_ptr<GuiFixture> _fixture;
    QTemporaryDir _dir;
    std::unique_ptr<VMic> _mic;
    PipeMicrophone _microphone;
    int _fifo = -1;
};

void tst_AudioRows::initTestCase()
{
    // Remembered for the tests that need the sound server.
    _daemon = pulse_fixture::available();
    _fixture = std::make_unique<GuiFixture>("tst_AudioRows");
    QVERIFY(_fixture->ok());
    if (_daemon)
        pulse_fixture::unloadLeftovers();
}

void tst_AudioRows::cleanupTestCase()
{
    // The virtual microphone is dropped before the microphone it plays is unplugged, and both
    // before the fixture goes.
    _mic.reset();
    unplugMicrophone();
    _fixture.reset();
}

void tst_AudioRows::init()
{
    BaseSettings* store = _fixture->settings();
    // Each test starts with the default row list of the Audio page and no stored filter settings.
    store->remove(QStringLiteral("Audio"));
    for (auto group : {BaseSettings::DSPRNN, BaseSettings::DSPBass, BaseSettings::DSPTreble, BaseSettings::DSPAGC,
                       BaseSettings::DSPCompressor})
        store->remove(BaseSettings::keyText(group));
    // Sets the failure setting of both reads back to 0, so a failure set up by one test does not
    // carry into the next.
    _fixture->world()->audioDeviceControl->setFailure(SimControl::Operation::GetMute, 0);
    _fixture->world()->audioDeviceControl->setFailure(SimControl::Operation::GetVolume, 0);
}

void tst_AudioRows::cleanup()
{
    _mic.reset();
    // Reinstalls the fixture's own platform services, undoing the real sound-server control that
    // volumeRowOnRealServer installs.
    platform::install(_fixture->world()->services());
}

MainWidget::Services tst_AudioRows::services()
{
    // Services for a MainWidget with no dialogs: every message counts as accepted, the placing
    // area is empty and shutdown does nothing. vMic reads _mic each time it is called, so it gives
    // whichever microphone is current, or null when there is none.
    MainWidget::Services s;
    s.settings = _fixture->settings();
    s.showMessage = [](const QString&, const QString&, const QString&, const QString&) { return true; };
    s.placingArea = [](QWidget*) { return QRect(); };
    s.shutdown = [](int) {};
    s.vMic = [this] { return _mic.get(); };
    return s;
}

QVariant tst_AudioRows::stored(BaseSettings::Settings group, BaseSettings::SubSettings key)
{
    return _fixture->settings()->getSubSetting(group, key);
}

bool tst_AudioRows::plugMicrophone()
{
    // The pipe lives in the test run's temporary directory.
    const QString fifo = _dir.filePath(QStringLiteral("mic"));
    // The source is named tst_rows_camera, the name volumeRowOnRealServer passes to pactl.
    return _microphone.plug(QStringLiteral("tst_rows_camera"), fifo, [this, fifo] {
        // Held open so the source never sees its writer go; it plays silence.
        _fifo = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
        return _fifo >= 0;
    });
}

void tst_AudioRows::unplugMicrophone()
{
    // The descriptor is closed first and marked gone, so a later call leaves it alone.
    if (_fifo >= 0)
        ::close(_fifo);
    _fifo = -1;
    _microphone.unplug();
}

// A virtual microphone playing the fixture's microphone into the virtual device.
bool tst_AudioRows::startMic()
{
    if (!plugMicrophone())
        return false;
    // Built on the fixture's settings store, the same store the page's rows use.
    _mic = std::make_unique<VMic>(_fixture->settings());
    // The test drives the levels itself: no supervision tick gets in between.
    _mic->setSupervisionInterval(3600 * 1000);
    // Succeeds only if start reports success and the output is running afterwards.
    return _mic->start() && _mic->isOutputRunning();
}

void tst_AudioRows::pageRows()
{
    // Every default name of the Audio page but "Mute" makes its row.
    MainWidget w(services());
    w.updateAudioPage();
    // Each of these rows needs its switch, slider and value label, with a slider range of 0 to
    // 100.
    for (const char* name : {"Volume", "Denoise", "Bass", "Treble", "Compression"}) {
        const Row r = findRow(w, QLatin1String(name));
        QVERIFY2(r.frame && r.toggle && r.slider && r.value, name);
        QCOMPARE(r.frame->property("setting_name").toString(), QLatin1String(name));
        QCOMPARE(r.slider->minimum(), 0);
        QCOMPARE(r.slider->maximum(), 100);
    }
    // AGC is not among the defaults, so it has no row here; resetLeavesAgcAndVolumeOn puts it in
    // the list to get one.
    QVERIFY(!findRow(w, QStringLiteral("AGC")).frame);
    QVERIFY(!findRow(w, QStringLiteral("Mute")).frame);
}

void tst_AudioRows::filterSwitch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("group");
    // Each row name is paired with the settings group its switch and slider write.
    QTest::newRow("Denoise") << "Denoise" << int(BaseSettings::DSPRNN);
    QTest::newRow("Bass") << "Bass" << int(BaseSettings::DSPBass);
    QTest::newRow("Treble") << "Treble" << int(BaseSettings::DSPTreble);
    QTest::newRow("Compression") << "Compression" << int(BaseSettings::DSPCompressor);
}

void tst_AudioRows::filterSwitch()
{
    QFETCH(QString, name);
    QFETCH(int, group);
    const auto g = BaseSettings::Settings(group);
    BaseSettings* store = _fixture->settings();
    QVERIFY(store->setSubSetting(g, BaseSettings::Enabled, true));
    QVERIFY(store->setSubSetting(g, BaseSettings::DSP_Strength, 42));
    // Stamp taken before the window exists, so the row's write after building can be seen.
    const QVariant beforeBuild = stored(g, BaseSettings::LastModified);
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, name);
    QVERIFY(r.frame);
    // The row re-announces its switch once, a moment after it is built.
    QTRY_VERIFY(stored(g, BaseSettings::LastModified) != beforeBuild);
    QVERIFY(r.toggle->isChecked());
    QCOMPARE(r.slider->value(), 42);
    QCOMPARE(r.value->text(), QStringLiteral("42%"));

    // Switching off stores false, shows Off and disables only the slider; the switch stays usable.
    r.toggle->click();
    QCOMPARE(stored(g, BaseSettings::Enabled), QVariant(false));
    QCOMPARE(r.value->text(), QStringLiteral("Off"));
    QVERIFY(!r.slider->isEnabled());
    QVERIFY(r.toggle->isEnabled());

    const QVariant before = stored(g, BaseSettings::LastModified);
    QTest::qWait(2); // a later stamp
    r.toggle->click();
    QCOMPARE(stored(g, BaseSettings::Enabled), QVariant(true));
    // Switching back on keeps the strength of 42 stored before the window was built.
    QCOMPARE(stored(g, BaseSettings::DSP_Strength).toInt(), 42);
    QVERIFY(stored(g, BaseSettings::LastModified) != before);
    QCOMPARE(r.value->text(), QStringLiteral("42%"));
    QVERIFY(r.slider->isEnabled());
}

void tst_AudioRows::filterSliderStoresWholeNumber()
{
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Treble"));
    QVERIFY(r.frame);
    r.slider->setValue(73);
    const QVariant v = stored(BaseSettings::DSPTreble, BaseSettings::DSP_Strength);
    // The strength must be stored as an int.
    QCOMPARE(v.typeId(), QMetaType::Int);
    QCOMPARE(v.toInt(), 73);
    QCOMPARE(r.value->text(), QStringLiteral("73%"));
}

void tst_AudioRows::filterSwitchedOffAtBuild()
{
    BaseSettings* store = _fixture->settings();
    QVERIFY(store->setSubSetting(BaseSettings::DSPBass, BaseSettings::Enabled, false));
    QVERIFY(store->setSubSetting(BaseSettings::DSPBass, BaseSettings::DSP_Strength, 30));
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Bass"));
    QVERIFY(r.frame);
    QVERIFY(!r.toggle->isChecked());
    // The percentage first, then the switch's state once the row settles.
    QCOMPARE(r.value->text(), QStringLiteral("30%"));
    QTRY_COMPARE(r.value->text(), QStringLiteral("Off"));
    QVERIFY(!r.slider->isEnabled());
    // The disabled slider still shows the stored strength of 30.
    QCOMPARE(r.slider->value(), 30);
    QCOMPARE(stored(BaseSettings::DSPBass, BaseSettings::Enabled), QVariant(false));
}

void tst_AudioRows::filterRowBuiltOnce()
{
    QVERIFY(_fixture->settings()->setSubSetting(BaseSettings::DSPRNN, BaseSettings::Enabled, false));
    const MainWidget::Services s = services();
    MainWidget w(s);
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Denoise"));
    QVERIFY(r.frame);
    // Settled: the switch's re-announcement has shown its state.
    QTRY_COMPARE(r.value->text(), QStringLiteral("Off"));
    // Stamp after the row has settled; another build of the row would renew it.
    const QVariant stamp = stored(BaseSettings::DSPRNN, BaseSettings::LastModified);
    QVBoxLayout* layout = w.pageLayout(MainWidget::Audio);
    const int count = layout->count();
    // Another row maker of the window finds the page's row rather than making one.
    AudioRows rows(&w, s);
    rows.addFilterRow(layout, QStringLiteral("Denoise"), QStringLiteral("icon_denoise"), QStringLiteral("Denoise"),
                      BaseSettings::DSPRNN);
    // A name that is not the row's title makes nothing.
    rows.addFilterRow(layout, QStringLiteral("Denoise"), QStringLiteral("icon_denoise"), QStringLiteral("Bass"),
                      BaseSettings::DSPBass);
    // Neither call added an item to the page's layout.
    QCOMPARE(layout->count(), count);
    QCOMPARE(findRow(w, QStringLiteral("Denoise")).frame, r.frame);
    // Time for a delayed re-announcement to show in the stamp, had either call built a row.
    QTest::qWait(5);
    QCOMPARE(stored(BaseSettings::DSPRNN, BaseSettings::LastModified), stamp);
}

void tst_AudioRows::resetLeavesAgcAndVolumeOn()
{
    BaseSettings* store = _fixture->settings();
    // Puts AGC into the page's row list with the defaults, so the reset can be seen to switch it
    // on.
    store->setValueLocked(QStringLiteral("Audio"),
                          QStringList{"Volume", "AGC", "Denoise", "Bass", "Treble", "Compression"});
    // AGC starts off and the four other filters on, the reverse of what the reset must leave.
    QVERIFY(store->setSubSetting(BaseSettings::DSPAGC, BaseSettings::Enabled, false));
    for (auto group : {BaseSettings::DSPRNN, BaseSettings::DSPBass, BaseSettings::DSPTreble, BaseSettings::DSPCompressor})
        QVERIFY(store->setSubSetting(group, BaseSettings::Enabled, true));
    MainWidget w(services());
    w.updateAudioPage();
    const Row volume = findRow(w, QStringLiteral("Volume"));
    QVERIFY(volume.frame);
    // Without a playing virtual microphone the switch is disabled: set directly.
    volume.toggle->setChecked(false);
    QCOMPARE(volume.value->text(), QStringLiteral("Muted"));
    QVERIFY(findRow(w, QStringLiteral("AGC")).frame);

    w.resetAllSettings();
    QVERIFY(volume.toggle->isChecked());
    // Without a microphone the reset volume shows 0%, as volumeWithoutMicrophone sees at build.
    QCOMPARE(volume.value->text(), QStringLiteral("0%"));
    QVERIFY(findRow(w, QStringLiteral("AGC")).toggle->isChecked());
    QCOMPARE(stored(BaseSettings::DSPAGC, BaseSettings::Enabled), QVariant(true));
    for (const char* name : {"Denoise", "Bass", "Treble", "Compression"})
        QVERIFY2(!findRow(w, QLatin1String(name)).toggle->isChecked(), name);
    for (auto group : {BaseSettings::DSPRNN, BaseSettings::DSPBass, BaseSettings::DSPTreble, BaseSettings::DSPCompressor})
        QCOMPARE(stored(group, BaseSettings::Enabled), QVariant(false));
}

void tst_AudioRows::volumeWithoutMicrophone()
{
    // No virtual microphone at all: 0 of 0..100, not muted, switch disabled.
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Volume"));
    QVERIFY(r.frame);
    QVERIFY(r.toggle->isChecked());
    QVERIFY(!r.toggle->isEnabled());
    QVERIFY(r.slider->isEnabled());
    QCOMPARE(r.slider->maximum(), 100);
    QCOMPARE(r.value->text(), QStringLiteral("0%"));
}

void tst_AudioRows::volumeSwitchAndSlider()
{
    REQUIRE_DAEMON();
    QVERIFY(startMic());
    auto& table = *_fixture->world()->audioDeviceControl;
    // The table gives the camera microphone an input volume of 0.15, which the row shows as 15.
    table.setDeviceVolume(SimControl::kCameraMicrophoneId, true, 0.15f);
    // Clears earlier calls so that writes() sees only what the row does.
    table.clearCalls();

    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Volume"));
    QVERIFY(r.frame);
    QVERIFY(r.toggle->isChecked());
    QVERIFY(r.toggle->isEnabled());
    QVERIFY(r.slider->isEnabled());
    QCOMPARE(r.slider->value(), 15);
    QCOMPARE(r.value->text(), QStringLiteral("15%"));
    // Kept to check that muting changes the icon and unmuting brings it back.
    const QImage volumeIcon = r.icon->pixmap().toImage();
    // Building writes nothing.
    QCOMPARE(writes(table), QStringList());

    r.toggle->click();
    // One click makes exactly one mute write, to the camera microphone's input.
    QCOMPARE(writes(table), QStringList{QStringLiteral("setMute 1 1 input")});
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, 1u);
    QCOMPARE(r.value->text(), QStringLiteral("Muted"));
    QVERIFY(!r.slider->isEnabled());
    QVERIFY(r.toggle->isEnabled());
    QVERIFY(r.icon->pixmap().toImage() != volumeIcon);
    // Muting keeps the slider's value, so unmuting can show 15% again.
    QCOMPARE(r.slider->value(), 15);

    table.clearCalls();
    r.toggle->click();
    QCOMPARE(writes(table), QStringList{QStringLiteral("setMute 1 0 input")});
    QCOMPARE(r.value->text(), QStringLiteral("15%"));
    QVERIFY(r.slider->isEnabled());
    QCOMPARE(r.icon->pixmap().toImage(), volumeIcon);

    table.clearCalls();
    r.slider->setValue(40);
    // The slider's 40 is written as the fraction 0.4.
    QCOMPARE(writes(table), QStringList{QStringLiteral("setVolume 1 0.4 input")});
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputVolume, 0.4f);
    QCOMPARE(r.value->text(), QStringLiteral("40%"));
}

void tst_AudioRows::refreshShowsDeviceAndWritesNothing_data()
{
    QTest::addColumn<bool>("rowMuted");
    QTest::addColumn<bool>("deviceMuted");
    // Row on while another program mutes the device.
    QTest::newRow("muted elsewhere") << false << true;
    // Row muted by a click while the device is unmuted elsewhere.
    QTest::newRow("unmuted elsewhere") << true << false;
    QTest::newRow("unchanged, on") << false << false;
}

void tst_AudioRows::refreshShowsDeviceAndWritesNothing()
{
    REQUIRE_DAEMON();
    QFETCH(bool, rowMuted);
    QFETCH(bool, deviceMuted);
    QVERIFY(startMic());
    auto& table = *_fixture->world()->audioDeviceControl;
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Volume"));
    QVERIFY(r.frame);
    if (rowMuted)
        r.toggle->click();
    QCOMPARE(r.toggle->isChecked(), !rowMuted);

    // Another program changes the microphone; the row is refreshed when the page is.
    table.setDeviceMuteFlag(SimControl::kCameraMicrophoneId, true, deviceMuted ? 1 : 0);
    table.setDeviceVolume(SimControl::kCameraMicrophoneId, true, 0.62f);
    table.clearCalls();
    w.updateAudioPage();
    // The refresh updates the same row in place rather than building a new one.
    QCOMPARE(findRow(w, QStringLiteral("Volume")).frame, r.frame);
    QCOMPARE(r.toggle->isChecked(), !deviceMuted);
    QCOMPARE(r.slider->value(), 62);
    QCOMPARE(r.value->text(), deviceMuted ? QStringLiteral("Muted") : QStringLiteral("62%"));
    QCOMPARE(r.slider->isEnabled(), !deviceMuted);
    // The refresh only reads: the state shown is never written back to the device.
    QCOMPARE(writes(table), QStringList());
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, deviceMuted ? 1u : 0u);
}

void tst_AudioRows::failedMuteReadIsNeverWritten()
{
    REQUIRE_DAEMON();
    QVERIFY(startMic());
    auto& table = *_fixture->world()->audioDeviceControl;
    // From here mute reads fail, so the row cannot learn the device's mute state.
    table.setFailure(SimControl::Operation::GetMute, 5);
    table.clearCalls();
    MainWidget w(services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Volume"));
    QVERIFY(r.frame);
    // Unknown is not muted, and nothing is written from it.
    QVERIFY(r.toggle->isChecked());
    QTest::qWait(5);
    // A refresh with the read still failing writes nothing either.
    w.updateAudioPage();
    QVERIFY(r.toggle->isChecked());
    QCOMPARE(writes(table), QStringList());

    // The user's own change still reaches the device; a later failed read keeps it.
    r.toggle->click();
    // The user's mute is written even though reads fail.
    QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, 1u);
    table.clearCalls();
    // The failed read leaves the row as the user set it, muted, and writes nothing.
    w.updateAudioPage();
    QVERIFY(!r.toggle->isChecked());
    QCOMPARE(r.value->text(), QStringLiteral("Muted"));
    QCOMPARE(writes(table), QStringList());
}

void tst_AudioRows::volumeRowWhileTheMicrophoneRests()
{
    REQUIRE_DAEMON();
    QVERIFY(startMic());
    auto& table = *_fixture->world()->audioDeviceControl;
    // Unmuted at 15 % in the table for both passes of the loop.
    table.setDeviceVolume(SimControl::kCameraMicrophoneId, true, 0.15f);
    table.setDeviceMuteFlag(SimControl::kCameraMicrophoneId, true, 0);
    // The same checks under the light and the dark appearance.
    for (bool dark : {false, true}) {
        _fixture->setDark(dark);
        MainWidget w(services());
        w.updateAudioPage();
        const Row r = findRow(w, QStringLiteral("Volume"));
        QVERIFY(r.frame);
        QVERIFY(r.toggle->isEnabled());

        // The window was hidden for a while: with nobody watching, the
        // supervision stopped the virtual microphone. Shown again, the page is
        // refreshed before the next tick starts it.
        _mic->setClientsConnected(false);
        _mic->superviseNow();
        // The output really has stopped before the page is refreshed.
        QVERIFY(!_mic->isOutputRunning());
        w.updateAudioPage();
        QVERIFY(r.toggle->isEnabled());
        QVERIFY(r.toggle->isChecked());
        QVERIFY(r.slider->isEnabled());
        QCOMPARE(r.value->text(), QStringLiteral("15%"));
#ifdef TESSARY_SCREENSHOT_DIR
        // The row as the window lays it out on its page, not at a hidden
        // widget's default width.
        QDir().mkpath(QStringLiteral(TESSARY_SCREENSHOT_DIR));
        // Switches the window to the Audio page so that the grab shows that page.
        w.findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(MainWidget::Audio))->click();
        // Grabbing lays the hidden window out; the row's place is known after.
        const QPixmap window = w.grab();
        // A strip of the window's full width, from 10 pixels above the row to 10 below it.
        const QRect row(0, r.frame->mapTo(&w, QPoint()).y() - 10, w.width(), r.frame->height() + 20);
        QVERIFY(window.copy(row).save(QStringLiteral(TESSARY_SCREENSHOT_DIR "/volume-row-after-long-hide-%1.png")
                                          .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
#endif
        // And it works: the user's mute reaches the microphone.
        table.clearCalls();
        r.toggle->click();
        QCOMPARE(writes(table), QStringList{QStringLiteral("setMute 1 1 input")});
        QCOMPARE(r.value->text(), QStringLiteral("Muted"));
        r.toggle->click();
        // Unmuting writes the flag back to 0, leaving the device as the next pass expects.
        QCOMPARE(table.device(SimControl::kCameraMicrophoneId)->inputMute, 0u);
        _mic->setClientsConnected(true);
        // Restarted so the next pass begins with the output running again.
        QVERIFY(_mic->start());
    }
    // Back to the light appearance for the tests after this one.
    _fixture->setDark(false);
}

void tst_AudioRows::volumeRowOnRealServer()
{
    REQUIRE_DAEMON();
    // The levels go to the sound server itself.
    auto services = std::make_shared<platform::Services>(*_fixture->world()->services());
    services->audioDeviceControl = std::make_shared<platform::lnx::AudioDeviceControl>();
    platform::install(services);
    QVERIFY(startMic());
    // Asks the server through pactl about the source named tst_rows_camera.
    auto sourceState = [](const char* what) {
        return pulse_fixture::pactl({QString::fromLatin1(what), QStringLiteral("tst_rows_camera")});
    };
    // The output start left the microphone at 15 % as an amplitude, unmuted:
    // -16.48 dB, which the server's own scale shows as 53 %.
    QTRY_VERIFY2(sourceState("get-source-volume").contains(QLatin1String("53% / -16.48 dB")),
                 qPrintable(sourceState("get-source-volume")));

    // this-> is needed because the local services pointer above hides the member function.
    MainWidget w(this->services());
    w.updateAudioPage();
    const Row r = findRow(w, QStringLiteral("Volume"));
    QVERIFY(r.frame);
    QCOMPARE(r.slider->value(), 15);
    QVERIFY(r.toggle->isEnabled());

    r.toggle->click();
    QCOMPARE(sourceState("get-source-mute"), QStringLiteral("Mute: yes"));
    QCOMPARE(r.value->text(), QStringLiteral("Muted"));
    r.toggle->click();
    QCOMPARE(sourceState("get-source-mute"), QStringLiteral("Mute: no"));

    r.slider->setValue(40);
    // The slider's 40 reaches the server as a new source volume, checked in the server's own
    // scale.
    QVERIFY2(sourceState("get-source-volume").contains(QLatin1String("74% / -7.96 dB")),
             qPrintable(sourceState("get-source-volume")));

    // Muted with pactl: the refresh shows it and leaves it muted.
    pulse_fixture::pactl({QStringLiteral("set-source-mute"), QStringLiteral("tst_rows_camera"), QStringLiteral("1")});
    w.updateAudioPage();
    QVERIFY(!r.toggle->isChecked());
    QCOMPARE(r.value->text(), QStringLiteral("Muted"));
    // The refresh has only read the mute; the source is still muted.
    QCOMPARE(sourceState("get-source-mute"), QStringLiteral("Mute: yes"));
}

TESSARY_PULSE_TEST_MAIN(tst_AudioRows)
#include "tst_AudioRows.moc"
