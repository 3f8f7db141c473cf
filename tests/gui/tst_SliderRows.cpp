// The slider rows of the Sliders, Camera and Settings pages: the value label,
// the mode transitions against a recording control, the enabled state that
// follows the camera, the refresh of a row built from built-in values, and,
// end to end on the simulated product, the preview following the Brightness
// and Background Blur rows.
#include "GuiFixture.h"
#include "HangGuard.h"
#include "VirtualCameraPreview.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/MainWidget.h"
#include "gui/RenderFrame.h"
#include "gui/SliderRows.h"
#include "gui/Theme.h"
#include "media/CameraGrabber.h"
#include "media/PostProcessor.h"
#include "media/VCam.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ExtensionManager.h"
#include "platform/sim/PersonSegmenter.h"
#include "platform/sim/PictureControls.h"
#include "platform/sim/VirtualCameraHost.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using platform::sim::CameraSystem;
using platform::sim::VirtualCameraHost;

namespace {

// The components' side of the rows, recorded: every control answers from its
// record and logs what the rows write.
class RecordingControls : public QObject {
    Q_OBJECT
public:
    // One write made through a control's setter; operator== lets whole lists of writes be checked
    // with a single QCOMPARE.
    struct Call {
        QString control;
        long value;
        bool autoMode;
        bool operator==(const Call& o) const
        {
            return control == o.control && value == o.value && autoMode == o.autoMode;
        }
    };
    // What each control's getter answers; a control with no record answers a 0..100 setting with
    // value 50.
    QMap<QString, CameraSetting> records;
    // Returned by every getter, which still fills the setting first; false mimics a camera whose
    // reads fail.
    bool getterOk = true;
    // Every setter call in order; tests clear it just before the step they check.
    QList<Call> calls;
    // Counts emitChange calls; stoppedCameraDisablesRows expects none while the camera is stopped.
    int emitted = 0;

    // Never returns nullopt: every row gets four callbacks that capture this fake and the entry's
    // control name by value, so the fake must outlive every row built from it.
    std::optional<gui::SliderControl> control(const gui::SliderRowEntry& entry)
    {
        const QString name = entry.control;
        gui::SliderControl c;
        // The record, or the 0..100 default, is copied into s before getterOk is returned, so a
        // failing read still leaves s filled.
        c.get = [this, name](CameraSetting& s) {
            s = records.value(name, CameraSetting{50, 1, 100, 0, 50, false, false});
            return getterOk;
        };
        // Logs the write and always reports success.
        c.set = [this, name](long v, bool a) {
            calls << Call{name, v, a};
            return true;
        };
        // Ties the shared changed signal to one frame, filtered by control name, so an emission
        // reaches only rows of that control; the frame is the connection's context, so the link
        // ends with it.
        c.connectChange = [this, name](DraggableFrame* frame) {
            connect(this, &RecordingControls::changed, frame, [frame, name](const QString& control, long v, bool a) {
                if (control == name)
                    emit frame->onValueHasExternallyChanged(int(v), a);
            });
        };
        // Counts, then broadcasts; each frame connected for this name hears it once per
        // connection, which is what secondBuildOnlyRefreshes counts.
        c.emitChange = [this, name](long v, bool a) {
            ++emitted;
            emit changed(name, v, a);
        };
        return c;
    }
    // The writes to one control, in the order they were made.
    QList<Call> callsOf(const QString& control) const
    {
        QList<Call> out;
        for (const Call& c : calls)
            if (c.control == control)
                out << c;
        return out;
    }

signals:
    void changed(const QString& control, long value, bool autoMode);
};

// The four widgets of one slider row; ok() holds only when all four were found.
struct Row {
    DraggableFrame* frame = nullptr;
    QCheckBox* box = nullptr;
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
    bool ok() const { return frame && box && slider && label; }
};

// The frame is found by the object name "Setting_" plus the control; the checkbox and label are
// then found by their object names and the slider by type alone. If there is no frame, all four
// stay null.
Row findRow(QVBoxLayout* layout, const QString& control)
{
    Row r;
    r.frame = gui::findChildInLayout<DraggableFrame>(layout, QStringLiteral("Setting_") + control);
    if (!r.frame)
        return r;
    r.box = r.frame->findChild<QCheckBox*>(QStringLiteral("toggle_button"));
    r.slider = r.frame->findChild<QSlider*>();
    r.label = r.frame->findChild<QLabel*>(QStringLiteral("value_label"));
    return r;
}

// Counts only the layout's direct widgets with that object name; a second build that added rows
// instead of refreshing them would give 2.
int countRows(QVBoxLayout* layout, const QString& objectName)
{
    int n = 0;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget(); w && w->objectName() == objectName)
            ++n;
    return n;
}

// Mean brightness and horizontal detail of a region of the preview.
struct Look {
    double mean = 0;
    double detail = 0;
};

// Mean grey, and mean absolute grey step to the right neighbour. x stops before region.right() so
// x + 1 stays inside the region: QRect(100, 60, 120, 60) gives x 100..218, y 60..119, n = 119 × 60
// = 7140. An empty region gives zeros.
Look look(const QImage& image, const QRect& region)
{
    Look l;
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x < region.right(); ++x) {
            const int g = qGray(image.pixel(x, y));
            l.mean += g;
            l.detail += qAbs(g - qGray(image.pixel(x + 1, y)));
            ++n;
        }
    if (n) {
        l.mean /= n;
        l.detail /= n;
    }
    return l;
}

// The camera's picture rather than the "connecting" animation, which is
// black around the spinner: the synthetic scene is never black at the top right.
bool cameraPicture(const QImage& preview)
{
    // A 40×30 patch that starts 60 px left of the right edge and 15 px down must average above
    // grey 15.
    return look(preview, QRect(preview.width() - 60, 15, 40, 30)).mean > 15;
}

} // namespace

class tst_SliderRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void valueText_data();
    void valueText();
    void rowTable();
    void autoModeTransition();
    void defaultModeTransition();
    void stoppedCameraDisablesRows();
    void refreshAppliesTheRealRange_data();
    void refreshAppliesTheRealRange();
    void secondBuildOnlyRefreshes();
    void previewFollowsTheRows();

private:
    MainWidget::Services services();
    // Pushes camera frames through the virtual camera to the preview until
    // the preview's picture satisfies `done`.
    bool waitForPreview(MainWidget& w, const std::function<bool(const QImage&)>& done);
    void screenshots();

    // Holds the screen description for the whole run.
    QTemporaryDir _dir;
    std::unique_ptr<GuiFixture> _fixture;
    std::unique_ptr<CameraGrabber> _grabber;
    std::unique_ptr<RecordingControls> _fake;
    std::unique_ptr<VCam> _vcam;
    // Chooses whether services() wires the recording fake or the VCam post-processor; init() sets
    // it back to the fake.
    bool _useFake = true;
};

// Points the offscreen platform at a single 3840×2400 screen described in the temporary folder,
// then builds the fixture and the one grabber shared by every test; each QVERIFY here aborts the
// whole run if setup fails.
void tst_SliderRows::initTestCase()
{
    // A screen tall enough for a whole page.
    QVERIFY(useOffscreenScreens(_dir.path(),
                                R"([{"name":"tall","x":0,"y":0,"width":3840,"height":2400,"logicalDpi":96}])"));
    _fixture = std::make_unique<GuiFixture>("tst_SliderRows");
    QVERIFY(_fixture->ok());
    _grabber = std::make_unique<CameraGrabber>(nullptr);
}

void tst_SliderRows::cleanupTestCase()
{
    // The fixture goes last, after the grabber, the VCam and the extension state built on top of
    // it.
    _grabber.reset();
    _vcam.reset();
    VCam::resetExtensionState();
    _fixture.reset();
}

void tst_SliderRows::init()
{
    // A fresh fake and no stored Sliders, Camera or Settings groups, so records, writes and page
    // choices never carry over between tests.
    _fake = std::make_unique<RecordingControls>();
    _useFake = true;
    for (const char* key : {"Sliders", "Camera", "Settings"})
        _fixture->settings()->remove(QLatin1String(key));
}

void tst_SliderRows::cleanup()
{
    // Every test starts with the camera stopped; stoppedCameraDisablesRows checks this.
    _grabber->stopCamera();
}

MainWidget::Services tst_SliderRows::services()
{
    MainWidget::Services s;
    s.grabber = _grabber.get();
    s.settings = _fixture->settings();
    // Messages always count as accepted, placement gets an empty rectangle, shutdown does nothing
    // and reconnects happen at once.
    s.showMessage = [](const QString&, const QString&, const QString&, const QString&) { return true; };
    s.placingArea = [](QWidget*) { return QRect(); };
    s.shutdown = [](int) {};
    s.reconnectDelayMs = 0;
    // The lambdas capture this, so _fake and _vcam are read when a row asks, not when services()
    // runs; with no VCam the rows get an empty post-processor.
    if (_useFake)
        s.sliderControl = [this](const gui::SliderRowEntry& e) { return _fake->control(e); };
    else
        s.postProcessor = [this] { return _vcam ? _vcam->postProcessor() : std::shared_ptr<PostProcessor>(); };
    return s;
}

// Percent is the position within min..max: 0 in -64..64 is 64/128 = 50%, and -63 gives 1/128 =
// 0.78%, shown as 0%. Angles are half the value, so -20 gives -10.0°. A bracket list is indexed by
// the value, keeps the space after each comma, and gives ERROR! outside the list. An empty range,
// rotation 0 and a blank format give no text.
void tst_SliderRows::valueText_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("byDefault");

    QTest::newRow("temperature") << "TEMP" << 4600 << 2800 << 6500 << "4600K" << "Default: 4600K";
    QTest::newRow("percent middle") << "PERC" << 0 << -64 << 64 << "50%" << "Default: 50%";
    QTest::newRow("percent top") << "PERC" << 64 << -64 << 64 << "100%" << "Default: 100%";
    QTest::newRow("percent truncated") << "PERC" << -63 << -64 << 64 << "0%" << "Default: 0%";
    QTest::newRow("percent empty range") << "PERC" << 0 << 0 << 0 << "" << "Default";
    QTest::newRow("skin empty range") << "SKIN" << 5 << 5 << 5 << "" << "Default";
    QTest::newRow("skin") << "SKIN" << 80 << 0 << 100 << "80%" << "Default: 80%";
    QTest::newRow("rotation none") << "ROT" << 0 << 0 << 2 << "" << "Default";
    QTest::newRow("rotation vertical") << "ROT" << 1 << 0 << 2 << "Vertical" << "Default: Vertical";
    QTest::newRow("rotation crop") << "ROT" << 2 << 0 << 2 << "Crop" << "Default: Crop";
    QTest::newRow("angle") << "DEG" << -20 << -20 << 20 << "-10.0°" << "Default: -10.0°";
    QTest::newRow("angle half") << "DEG" << 3 << -20 << 20 << "1.5°" << "Default: 1.5°";
    QTest::newRow("backlight") << "[Off, On]" << 1 << 0 << 1 << " On" << "Default:  On";
    QTest::newRow("voltage") << "[Auto, 220v, 110v]" << 2 << 0 << 2 << " 110v" << "Default:  110v";
    QTest::newRow("voltage past the list") << "[Auto, 220v, 110v]" << 3 << 0 << 2 << "ERROR!" << "Default: ERROR!";
    QTest::newRow("voltage negative") << "[Auto, 220v, 110v]" << -1 << 0 << 2 << "ERROR!" << "Default: ERROR!";
    QTest::newRow("focus") << "" << 300 << 0 << 1023 << "" << "Default";
}

// With the third flag set, or the second clear, the label is the manual text; with the second set
// and the third clear, the first flag picks Auto (true) or the Default prefix (false).
void tst_SliderRows::valueText()
{
    QFETCH(QString, format);
    QFETCH(int, value);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(QString, manual);
    QFETCH(QString, byDefault);
    QCOMPARE(gui::sliderValueText(format, value, min, max), manual);
    // Manual (box checked), and a disabled row whatever the box says.
    QCOMPARE(gui::sliderLabelText(format, value, min, max, true, true, true), manual);
    QCOMPARE(gui::sliderLabelText(format, value, min, max, false, false, false), manual);
    QCOMPARE(gui::sliderLabelText(format, value, min, max, true, false, false), manual);
    QCOMPARE(gui::sliderLabelText(format, value, min, max, false, true, false), byDefault);
    QCOMPARE(gui::sliderLabelText(format, value, min, max, true, true, false), QStringLiteral("Auto"));
}

// Pages that share a row each count it, so 14 counts rows per page, not distinct names.
void tst_SliderRows::rowTable()
{
    // Every slider row name a page builder offers has its entry, and the
    // object name follows the control, not the row name.
    int rows = 0;
    for (MainWidget::Page page : {MainWidget::Sliders, MainWidget::Camera, MainWidget::Settings})
        for (const char* rowName : {"White Balance", "Brightness", "Saturation", "Exposure", "Backlight", "Skin Tone",
                                    "Zoom", "Sharpness", "Contrast", "Focus", "Background Blur", "Rotation", "Angle",
                                    "Home Voltage"}) {
            const QString name = QString::fromLatin1(rowName);
            const auto spec = MainWidget::rowSpec(page, name);
            if (!spec || spec->maker != MainWidget::RowMaker::Slider)
                continue;
            ++rows;
            QVERIFY2(gui::sliderRowEntry(name), qPrintable(name));
            // The entry's icon is a path without extension; the .svg beside it must exist.
            QVERIFY(QFile::exists(gui::sliderRowEntry(name)->icon + QStringLiteral(".svg")));
        }
    QCOMPARE(rows, 14);
    QCOMPARE(gui::sliderRowEntry(QStringLiteral("Backlight"))->control, QStringLiteral("BacklightCompensation"));
    QCOMPARE(gui::sliderRowEntry(QStringLiteral("Home Voltage"))->control, QStringLiteral("PowerLine"));
    QCOMPARE(gui::sliderStyleFor(QStringLiteral("TEMP")), 1);
    QCOMPARE(gui::sliderStyleFor(QStringLiteral("SKIN")), 2);
    QCOMPARE(gui::sliderStyleFor(QStringLiteral("PERC")), 0);
}

void tst_SliderRows::autoModeTransition()
{
    // The camera runs before the page is built, so the rows are enabled and write their value when
    // made.
    QVERIFY(startOnVirtualCamera(*_grabber));
    _fake->records[QStringLiteral("WhiteBalance")] = CameraSetting{4600, 10, 6500, 2800, 4600, true, false};
    MainWidget w(services());
    w.updateSlidersPage();
    const Row r = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("WhiteBalance"));
    QVERIFY(r.ok());
    QCOMPARE(r.label->text(), QStringLiteral("4600K"));
    QVERIFY(r.box->isChecked());
    QVERIFY(r.slider->isEnabled());
    // Built while the camera runs: written when made and again from the emission.
    using Call = RecordingControls::Call;
    QCOMPARE(_fake->callsOf(QStringLiteral("WhiteBalance")),
             (QList<Call>{{"WhiteBalance", 4600, false}, {"WhiteBalance", 4600, false}}));

    _fake->calls.clear();
    // With an automatic mode, unchecking disables the slider, keeps 4600 and writes it with the
    // auto flag set.
    r.box->setChecked(false);
    QVERIFY(!r.slider->isEnabled());
    QCOMPARE(r.slider->value(), 4600);
    QCOMPARE(_fake->calls, (QList<Call>{{"WhiteBalance", 4600, true}}));
    QCOMPARE(r.label->text(), QStringLiteral("Auto"));

    // Back to manual.
    _fake->calls.clear();
    r.box->setChecked(true);
    QVERIFY(r.slider->isEnabled());
    QCOMPARE(_fake->calls, (QList<Call>{{"WhiteBalance", 4600, false}}));
    QCOMPARE(r.label->text(), QStringLiteral("4600K"));
}

// SkinTone has no automatic mode here, so unchecking falls back to its default of 50 instead of
// Auto.
void tst_SliderRows::defaultModeTransition()
{
    QVERIFY(startOnVirtualCamera(*_grabber));
    _fake->records[QStringLiteral("SkinTone")] = CameraSetting{80, 1, 100, 0, 50, false, false};
    _fake->records[QStringLiteral("BacklightCompensation")] = CameraSetting{1, 1, 1, 0, 1, false, false};
    MainWidget w(services());
    w.updateSlidersPage();
    const Row skin = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("SkinTone"));
    QVERIFY(skin.ok());
    QCOMPARE(skin.label->text(), QStringLiteral("80%"));

    // The spy proves the slider jumps to the default without emitting valueChanged, so the only
    // write is the default itself.
    QSignalSpy moved(skin.slider, &QSlider::valueChanged);
    _fake->calls.clear();
    skin.box->setChecked(false);
    QCOMPARE(skin.slider->value(), 50);
    QCOMPARE(moved.count(), 0);
    QVERIFY(!skin.slider->isEnabled());
    QCOMPARE(_fake->calls, (QList<RecordingControls::Call>{{"SkinTone", 50, false}}));
    QCOMPARE(skin.label->text(), QStringLiteral("Default: 50%"));

    const Row backlight = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("BacklightCompensation"));
    QVERIFY(backlight.ok());
    // A bracket-list format: value 1 picks " On", with its leading space.
    QCOMPARE(backlight.label->text(), QStringLiteral(" On"));
    backlight.box->setChecked(false);
    QCOMPARE(backlight.label->text(), QStringLiteral("Default:  On"));

    // Default mode is not kept: the next refresh reads the control again.
    _fake->records[QStringLiteral("SkinTone")] = CameraSetting{70, 1, 100, 0, 50, false, false};
    w.updateSlidersPage();
    QVERIFY(skin.box->isChecked());
    QCOMPARE(skin.slider->value(), 70);
    QCOMPARE(skin.label->text(), QStringLiteral("70%"));
}

void tst_SliderRows::stoppedCameraDisablesRows()
{
    // Holds because cleanup() stopped the camera after the previous test.
    QVERIFY(!_grabber->isRunning());
    MainWidget w(services());
    for (MainWidget::Page page : {MainWidget::Sliders, MainWidget::Camera, MainWidget::Settings}) {
        w.updatePage(page, MainWidget::defaultRowNames(page), w.pageBuilder(page));
        for (const QString& name : MainWidget::defaultRowNames(page)) {
            const auto spec = MainWidget::rowSpec(page, name);
            if (!spec || spec->maker != MainWidget::RowMaker::Slider)
                continue;
            const gui::SliderRowEntry e = *gui::sliderRowEntry(name);
            const Row r = findRow(w.pageLayout(page), e.control);
            QVERIFY2(r.ok(), qPrintable(e.control));
            // The effects chain's rows too: the camera decides for every row.
            QVERIFY2(!r.box->isEnabled() && !r.slider->isEnabled(), qPrintable(e.control));
        }
    }
    // No emission while the camera is stopped: the rows only read.
    QCOMPARE(_fake->emitted, 0);

    // The next build while the camera runs enables them and shows what is read then.
    QVERIFY(startOnVirtualCamera(*_grabber));
    // Value 32 in -64..64 is 96/128, so the label must read 75%.
    _fake->records[QStringLiteral("Brightness")] = CameraSetting{32, 1, 64, -64, 0, false, false};
    w.updateSlidersPage();
    const Row r = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("Brightness"));
    QVERIFY(r.box->isEnabled() && r.slider->isEnabled());
    QCOMPARE(r.slider->value(), 32);
    QCOMPARE(r.label->text(), QStringLiteral("75%"));
    QVERIFY(_fake->emitted > 0);
}

// The label is the real value within the real range: 200 in 0..255 is 78.4%, shown as 78%.
void tst_SliderRows::refreshAppliesTheRealRange_data()
{
    QTest::addColumn<CameraSetting>("first");
    QTest::addColumn<CameraSetting>("real");
    QTest::addColumn<QString>("label");
    // Built-in range -64..64 while the camera was away; the device goes to 255.
    QTest::newRow("wider range") << CameraSetting{0, 1, 64, -64, 0, false, false}
                                 << CameraSetting{200, 5, 255, 0, 128, false, false} << "78%";
    // Built from a zeroed record (hidden slider); the device has an automatic mode on.
    QTest::newRow("zeroed, then auto") << CameraSetting{} << CameraSetting{4000, 10, 6500, 2800, 4600, true, true}
                                       << "Auto";
}

// The first build runs with the camera stopped and failing reads; the second, with the camera
// running, must apply the device's range, step, visibility and value to the same widgets.
void tst_SliderRows::refreshAppliesTheRealRange()
{
    QFETCH(CameraSetting, first);
    QFETCH(CameraSetting, real);
    QFETCH(QString, label);
    MainWidget w(services());
    _fake->getterOk = false;
    _fake->records[QStringLiteral("Brightness")] = first;
    w.updateSlidersPage();
    const Row r = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("Brightness"));
    QVERIFY(r.ok());
    // The slider is hidden exactly when min equals max; a zeroed record has both at 0.
    QCOMPARE(r.slider->isHidden(), first.min == first.max);

    QVERIFY(startOnVirtualCamera(*_grabber));
    _fake->getterOk = true;
    _fake->records[QStringLiteral("Brightness")] = real;
    _fake->calls.clear();
    w.updateSlidersPage();
    QCOMPARE(r.slider->minimum(), int(real.min));
    QCOMPARE(r.slider->maximum(), int(real.max));
    QCOMPARE(r.slider->singleStep(), int(real.step));
    QVERIFY(!r.slider->isHidden());
    QCOMPARE(r.slider->value(), int(real.value));
    // The real value goes back to the device, not one clamped to the old range.
    const QList<RecordingControls::Call> calls = _fake->callsOf(QStringLiteral("Brightness"));
    // Exactly one write, carrying the device's value and auto state.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).value, real.value);
    QCOMPARE(calls.at(0).autoMode, real.isAuto);
    QCOMPARE(r.label->text(), label);
    if (real.hasAuto) {
        // The handler's copy learned the automatic mode: checking and
        // unchecking gives Auto, not the default value.
        r.box->setChecked(true);
        r.box->setChecked(false);
        QCOMPARE(r.label->text(), QStringLiteral("Auto"));
        QCOMPARE(r.slider->value(), int(real.value));
    }
}

// Building the Camera page twice must refresh the first rows, leaving one Zoom row and one
// connection.
void tst_SliderRows::secondBuildOnlyRefreshes()
{
    QVERIFY(startOnVirtualCamera(*_grabber));
    MainWidget w(services());
    w.updateCameraPage();
    _fake->calls.clear();
    w.updateCameraPage();
    QVBoxLayout* layout = w.pageLayout(MainWidget::Camera);
    QCOMPARE(countRows(layout, QStringLiteral("Setting_Zoom")), 1);
    // One emission, one connection: the handler writes once.
    QCOMPARE(_fake->callsOf(QStringLiteral("Zoom")).size(), 1);
}

// Each round delivers one product frame, waits until the virtual camera host has received a new
// frame, then delivers one frame from the extension device and grabs the preview. The inner wait
// has its own bound, so the loop can run past kHangGuardMs by up to one round; false means no
// frame ever passed.
bool tst_SliderRows::waitForPreview(MainWidget& w, const std::function<bool(const QImage&)>& done)
{
    auto* world = _fixture->world();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kHangGuardMs) {
        const int sunk = world->virtualCameraHost->sinkFramesReceived();
        world->cameraSystem->deliver(1, CameraSystem::productCameraId());
        QElapsedTimer wait;
        wait.start();
        while (world->virtualCameraHost->sinkFramesReceived() == sunk && wait.elapsed() < kHangGuardMs)
            QTest::qWait(5);
        world->cameraSystem->deliver(1, VirtualCameraHost::extensionDeviceUid());
        QTest::qWait(20);
        // In logical pixels, whatever the screen's pixel ratio.
        const QImage shot = w.renderFrame()
                                ->grab()
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32)
                                .scaled(w.renderFrame()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (cameraPicture(shot) && done(shot))
            return true;
    }
    return false;
}

// End to end with the real post-processor: the Brightness row must change the simulated picture
// controls and the preview, and the Background Blur row must smooth only the background.
void tst_SliderRows::previewFollowsTheRows()
{
    auto* world = _fixture->world();
    VCam::resetExtensionState();
    world->extensionManager->setState(platform::sim::ExtensionManager::State::Active);
    QVERIFY(VCam::isExtensionInstalled());
    // One client is registered on the virtual camera host.
    world->virtualCameraHost->setExternalClients(1);
    // The person stands in the right half; the left half is background.
    QImage mask(256, 144, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.fillRect(128, 0, 128, 144, Qt::white);
    }
    world->personSegmenter->setScriptedMask(mask);
    BaseSettings* settings = _fixture->settings();
    _vcam = std::make_unique<VCam>(settings);
    // Polling every hour means no poll falls within the test.
    _vcam->setPollIntervalMs(3600 * 1000);
    // Blur starts at 0, so the first background sample is sharp.
    QVERIFY(_vcam->postProcessor()->setBackgroundBlur(0, false));
    QVERIFY(_vcam->start());

    // Must be set before services() is called, so this window's rows use the post-processor and
    // not the fake.
    _useFake = false;
    MainWidget w(services());
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning(), kHangGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("Brightness")).ok(),
                             kHangGuardMs);
    const Row brightness = findRow(w.pageLayout(MainWidget::Sliders), QStringLiteral("Brightness"));
    QTRY_VERIFY_WITH_TIMEOUT(brightness.slider->isEnabled(), kHangGuardMs);
    // The range comes from the simulated picture controls, not the fake.
    QCOMPARE(brightness.slider->minimum(), -64);

    const QRect centre(100, 60, 120, 60);
    Look before;
    QVERIFY(waitForPreview(w, [&](const QImage& shot) {
        before = look(shot, centre);
        return true;
    }));
    brightness.slider->setValue(64);
    // The slider's write reaches the simulated controls before setValue returns.
    QCOMPARE(world->pictureControls->brightness.load(), 64);
    Look after;
    QVERIFY2(waitForPreview(w, [&](const QImage& shot) {
                 after = look(shot, centre);
                 // The preview must brighten by more than 25 grey levels before the wait ends.
                 return after.mean > before.mean + 25;
             }),
             qPrintable(QStringLiteral("preview mean %1 -> %2").arg(before.mean).arg(after.mean)));
    brightness.slider->setValue(-64);
    Look darker;
    QVERIFY2(waitForPreview(w, [&](const QImage& shot) {
                 darker = look(shot, centre);
                 return darker.mean < before.mean - 25;
             }),
             qPrintable(QStringLiteral("preview mean %1 -> %2").arg(before.mean).arg(darker.mean)));
    // Brightness back to 0 before the blur part.
    brightness.slider->setValue(0);

    // Background blur: the background half loses its detail, the person keeps it.
    w.mainStack()->setCurrentIndex(MainWidget::Camera);
    const Row blur = findRow(w.pageLayout(MainWidget::Camera), QStringLiteral("BackgroundBlur"));
    QVERIFY(blur.ok());
    QVERIFY(blur.slider->isEnabled());
    // x 20..119 lies in the left part of the preview, the background side of the mask.
    const QRect background(20, 20, 100, 140);
    Look sharp;
    QVERIFY(waitForPreview(w, [&](const QImage& shot) {
        sharp = look(shot, background);
        // A region with no detail could not show the blur.
        return sharp.detail > 0;
    }));
    blur.slider->setValue(100);
    CameraSetting stored{};
    QVERIFY(_vcam->postProcessor()->getBackgroundBlur(stored));
    QCOMPARE(stored.value, 100L);
    Look blurred;
    QVERIFY2(waitForPreview(w, [&](const QImage& shot) {
                 blurred = look(shot, background);
                 // The blur must cut the detail to below 60% of the sharp sample.
                 return blurred.detail < sharp.detail * 0.6;
             }),
             qPrintable(QStringLiteral("background detail %1 -> %2").arg(sharp.detail).arg(blurred.detail)));

    // Taken while the virtual camera still runs, so the previews show a picture.
    screenshots();
    w.hide();
    blur.slider->setValue(0);
    _grabber->stopCamera();
    _vcam.reset();
    VCam::resetExtensionState();
}

// The Sliders and Camera pages in both themes, as a user sees them, left in
// the build folder.
void tst_SliderRows::screenshots()
{
    // The folder is fixed at build time.
    const QString dir = QStringLiteral(TESSARY_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
        _fixture->setDark(dark);
        // Both the fixture and Theme change scheme, so each new window is built in it.
        Theme::setDark(dark);
        MainWidget w(services());
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning(), kHangGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(findRow(w.pageLayout(MainWidget::Camera), QStringLiteral("Zoom")).ok(),
                                 kHangGuardMs);
        QVERIFY(waitForPreview(w, [](const QImage&) { return true; }));
        for (MainWidget::Page page : {MainWidget::Sliders, MainWidget::Camera}) {
            // Pages are reached by clicking their tab buttons, as a user would, and then the
            // stack's index is awaited.
            w.findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(page))->click();
            QTRY_COMPARE(w.mainStack()->currentIndex(), int(page));
            QTest::qWait(100);
            // Rendered at the screen's pixel ratio, and the ratio goes in the file name, e.g.
            // page-camera-dark-2x.png at ratio 2.
            const qreal dpr = w.devicePixelRatioF();
            QImage shot(w.size() * dpr, QImage::Format_ARGB32);
            shot.setDevicePixelRatio(dpr);
            // render() with DrawChildren alone leaves out DrawWindowBackground, so the fill gives
            // the window its theme-coloured background.
            shot.fill(dark ? QColor(40, 40, 40) : QColor(230, 230, 230));
            QPainter painter(&shot);
            w.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter.end();
            const QString file = QStringLiteral("%1/page-%2-%3-%4x.png")
                                     .arg(dir, MainWidget::pageKey(page).toLower(), dark ? "dark" : "light")
                                     .arg(dpr);
            QVERIFY(shot.save(file));
            qInfo().noquote() << "screenshot" << file;
        }
        w.hide();
    }
    // Light scheme again for whatever runs next.
    _fixture->setDark(false);
    Theme::setDark(false);
}

QTEST_APPLESS_MAIN(tst_SliderRows)
#include "tst_SliderRows.moc"
