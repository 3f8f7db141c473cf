// The main window: its size on tall and short screens, tabs, reset, the
// stored row order of the pages, the rows each page shows, the panel with
// and without a compositor, and the preview's housekeeping.
#include "GuiFixture.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/MainWidget.h"
#include "gui/PreviewPane.h"
#include "gui/RenderFrame.h"
#include "gui/SettingRows.h"
#include "gui/SliderRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "media/CameraGrabber.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/VirtualCameraHost.h"

#include <QCheckBox>
#include <QCursor>
#include <QFile>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

// Lets the enums be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(PreviewPane::TickAction)
Q_DECLARE_METATYPE(MainWidget::Page)

class tst_MainWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void widthAndPageHeights_data();
    void widthAndPageHeights();
    void resetAsksFirst_data();
    void resetAsksFirst();
    void wheelOverSliderScrollsThePage();
    void warningFrameOnce();
    void findChildInLayoutDescends();
    void rowOrder_data();
    void rowOrder();
    void reorderSaves();
    void secondUpdateAddsNothing();
    void pageRows_data();
    void pageRows();
    void audioRowsDriveTheirFilter_data();
    void audioRowsDriveTheirFilter();
    void volumeRowShowsMute();
    void tickDecision_data();
    void tickDecision();
    void spinnerGeometry();
    void panelWithAndWithoutCompositor_data();
    void panelWithAndWithoutCompositor();
    void staleFrameAndLowPowerFollowTheClock();
    void showAndHideStartAndStopTheCamera();
    void noVirtualCameraShutsDownWithFailure();
    void rowHeadersLineUp();

private:
    MainWidget::Services services();
    // A page builder that makes a plain row for every name it is offered.
    static MainWidget::PageBuilder plainRows(MainWidget* w);
    // Returns the setting_name property of each widget placed directly in the layout, in layout
    // order; spacers and widgets without the property are skipped.
    static QStringList rowNames(QVBoxLayout* layout);
    // An asset's icon as a row's header shows it.
    static QImage iconImage(const QString& asset);

    // Holds the offscreen screen description written during initTestCase.
    QTemporaryDir _dir;
    std::unique_ptr<GuiFixture> _fixture;
    std::unique_ptr<CameraGrabber> _grabber;
    // Each message shown: its text, and the no and yes labels joined by '|'.
    QList<QPair<QString, QString>> _messages;
    // What the next message box answers; init sets it back to true.
    bool _answer = true;
    // The exit codes passed to shutdown, in call order.
    QList<int> _shutdowns;
};

void tst_MainWidget::initTestCase()
{
    // Two screens: a 1920x1080 one and a short one to its right.
    QVERIFY(useOffscreenScreens(_dir.path(), R"([{"name":"tall","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96},
                           {"name":"short","x":1920,"y":0,"width":1280,"height":700,"logicalDpi":96}])"));
    _fixture = std::make_unique<GuiFixture>("tst_MainWidget");
    QVERIFY(_fixture->ok());
    // Both screens must exist, because widthAndPageHeights places windows on each.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    // The preview reads vcam-1, whose frames the test delivers, rather than
    // the extension's device, which shows only what the virtual camera feeds it.
    _fixture->world()->cameraSystem->unplug(platform::sim::VirtualCameraHost::extensionDeviceUid());
    _fixture->world()->cameraSystem->addCamera(
        {QStringLiteral("vcam-1"), QStringLiteral("Tessary vCam"), platform::CameraDevice::Kind::External});
    // One grabber shared by every test; init stops it between tests.
    _grabber = std::make_unique<CameraGrabber>(nullptr);
}

void tst_MainWidget::cleanupTestCase()
{
    _grabber.reset();
    _fixture.reset();
}

void tst_MainWidget::init()
{
    _messages.clear();
    _shutdowns.clear();
    _answer = true;
    QSettings* store = _fixture->settings();
    // These keys include the Sliders key that reorderSaves shows a page's row order stored under;
    // removing them keeps stored orders from carrying over between tests.
    for (const char* key : {"Sliders", "Camera", "Audio", "Overlays", "Settings"})
        store->remove(QLatin1String(key));
    // (100,100) lies on the tall screen, so windows are placed there unless a test moves the
    // cursor.
    QCursor::setPos(100, 100);
    // A window deleted while shown leaves the camera to its owner.
    _grabber->stopCamera();
}

MainWidget::Services tst_MainWidget::services()
{
    MainWidget::Services s;
    s.grabber = _grabber.get();
    s.settings = _fixture->settings();
    // The recorded pair makes missing buttons visible: a box with only Ok is recorded as "|Ok".
    s.showMessage = [this](const QString& text, const QString& noText, const QString& yesText, const QString&) {
        _messages << qMakePair(text, noText + QLatin1Char('|') + yesText);
        return _answer;
    };
    s.placingArea = [](QWidget*) { return QRect(); };
    s.shutdown = [this](int code) { _shutdowns << code; };
    s.reconnectDelayMs = 250;
    return s;
}

MainWidget::PageBuilder tst_MainWidget::plainRows(MainWidget* w)
{
    // Skips empty names and names whose row already exists in the layout, so a second call adds
    // nothing. Each new row is named Setting_<name>, and a drop on it reorders rows within this
    // same layout.
    return [w](QVBoxLayout* layout, const QList<QString>& names) {
        for (const QString& name : names) {
            if (name.isEmpty()
                || gui::findChildInLayout<DraggableFrame>(layout, QStringLiteral("Setting_") + name))
                continue;
            DraggableFrame* row = gui::createSettingLayoutEx(layout, QStringLiteral(":/assets/icon_settings"), name);
            row->setObjectName(QStringLiteral("Setting_") + name);
            QObject::connect(row, &DraggableFrame::onFrameDropped, w,
                             [w, layout](DraggableFrame* a, DraggableFrame* b) { w->reorderSettings(layout, a, b); });
        }
    };
}

QStringList tst_MainWidget::rowNames(QVBoxLayout* layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget(); w && w->property("setting_name").isValid())
            names << w->property("setting_name").toString();
    return names;
}

void tst_MainWidget::widthAndPageHeights_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("height");
    // The expected height per screen and page: the tall screen gives 785 for the sliders and audio
    // pages and 920 for settings, while the short screen caps both pages it is checked with at
    // 700.
    QTest::newRow("tall sliders") << QPoint(100, 100) << int(MainWidget::Sliders) << 785;
    QTest::newRow("tall audio") << QPoint(100, 100) << int(MainWidget::Audio) << 785;
    QTest::newRow("tall settings") << QPoint(100, 100) << int(MainWidget::Settings) << 920;
    QTest::newRow("short sliders") << QPoint(2000, 100) << int(MainWidget::Sliders) << 700;
    QTest::newRow("short settings") << QPoint(2000, 100) << int(MainWidget::Settings) << 700;
}

void tst_MainWidget::widthAndPageHeights()
{
    QFETCH(QPoint, cursor);
    QFETCH(int, page);
    QFETCH(int, height);
    QCursor::setPos(cursor);
    MainWidget w(services());
    QCOMPARE(w.width(), 392);
    QCOMPARE(w.renderFrame()->size(), QSize(320, 180));
    // The first page is selected and sized through the tab path.
    QTRY_COMPARE(w.minimumHeight(), qMin(785, height == 700 ? 700 : 785));
    // Tabs are named "tab_" followed by the page key.
    auto* tab = w.findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(MainWidget::Page(page)));
    QVERIFY(tab);
    tab->click();
    QCOMPARE(w.mainStack()->currentIndex(), page);
    QTRY_COMPARE(w.minimumHeight(), height);
    QCOMPARE(w.maximumHeight(), height);
    // Without a tray icon rectangle: the top-right corner of the screen under the cursor.
    const QRect available = QGuiApplication::screenAt(cursor)->availableGeometry();
    // The window's right edge meets the available area's right edge: with an available area
    // spanning x 0 to 1919, x is 1920 - 392 = 1528.
    QTRY_COMPARE(w.pos(), QPoint(available.right() + 1 - 392, available.top()));
}

void tst_MainWidget::resetAsksFirst_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("cancel") << false;
    QTest::newRow("ok") << true;
}

void tst_MainWidget::resetAsksFirst()
{
    QFETCH(bool, answer);
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Camera);
    QVERIFY(layout);
    // Rows with switches at different depths, defaults true, false and unset.
    auto addRow = [&](const QString& name, QVariant def, bool nested) {
        DraggableFrame* row = gui::createSettingLayoutEx(layout, QStringLiteral(":/assets/icon_settings"), name);
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("toggle_button"));
        if (def.isValid())
            box->setProperty("settings_default_check_value", def);
        box->setChecked(!def.toBool());
        auto* line = new QHBoxLayout;
        if (nested) {
            auto* inner = new QHBoxLayout;
            inner->addWidget(box);
            line->addLayout(inner);
        } else {
            line->addWidget(box);
        }
        static_cast<QBoxLayout*>(row->layout())->addLayout(line);
        return box;
    };
    QCheckBox* on = addRow(QStringLiteral("A"), true, false);
    QCheckBox* off = addRow(QStringLiteral("B"), false, true);
    QCheckBox* unset = addRow(QStringLiteral("C"), QVariant(), false);
    // With no default the switch starts checked; an accepted reset leaves it unchecked.
    unset->setChecked(true);
    _answer = answer;
    w.findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    QCOMPARE(_messages.size(), 1);
    QCOMPARE(_messages.at(0).first, QStringLiteral("This action will reset all your settings.<br>Press Ok to confirm."));
    QCOMPARE(_messages.at(0).second, QStringLiteral("Cancel|Ok"));
    // Cancelled, every switch keeps its state; accepted, each takes its default, and the one
    // without a default ends unchecked.
    QCOMPARE(on->isChecked(), answer);
    QCOMPARE(off->isChecked(), !answer);
    QCOMPARE(unset->isChecked(), !answer);
}

void tst_MainWidget::wheelOverSliderScrollsThePage()
{
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Sliders);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    layout->addWidget(slider);
    auto* filler = new QWidget;
    // The filler makes the page far taller than the window, so it can scroll.
    filler->setFixedHeight(5000);
    layout->addWidget(filler);
    w.show();
    auto* scroll = qobject_cast<QScrollArea*>(w.mainStack()->currentWidget());
    // Waits for the layout to give the scroll bar a range before scrolling.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    const QPointF global = slider->mapToGlobal(QPointF(5, 5));
    // A wheel event over the slider whose angle delta is (0, -120), one notch downward.
    QWheelEvent wheel(QPointF(5, 5), global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // What the application's event filter does with a wheel event over a slider.
    w.forwardMouseWheelEvent(&wheel);
    QTRY_VERIFY(scroll->verticalScrollBar()->value() > 0);
    // The page scrolled while the slider's value stayed at 50.
    QCOMPARE(slider->value(), 50);
}

void tst_MainWidget::warningFrameOnce()
{
    MainWidget w(services());
    QVBoxLayout layout;
    // The first call returns the new frame; the second returns null and adds no frame, yet
    // replaces the text shown.
    QVERIFY(w.addWarningFrame(&layout, QStringLiteral("first")));
    QCOMPARE(w.addWarningFrame(&layout, QStringLiteral("second")), nullptr);
    QCOMPARE(layout.count(), 1);
    auto* label = gui::findChildInLayout<QLabel>(&layout, QStringLiteral("warning_frame_text"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("second"));
}

void tst_MainWidget::findChildInLayoutDescends()
{
    QWidget root;
    auto* top = new QVBoxLayout(&root);
    auto* nested = new QHBoxLayout;
    top->addLayout(nested);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("target"));
    holderLayout->addWidget(box);
    nested->addWidget(holder);
    // The search reaches a widget inside a nested layout and then inside another widget's own
    // layout.
    QCOMPARE(gui::findChildInLayout<QCheckBox>(top, QStringLiteral("target")), box);
    // The first widget with the name ends the search, also when it is of another type.
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("target"));
    top->insertWidget(0, label);
    // The label with the same name is found first and ends the search, so asking for a check box
    // yields null.
    QCOMPARE(gui::findChildInLayout<QCheckBox>(top, QStringLiteral("target")), nullptr);
    QCOMPARE(gui::findChildInLayout<QLabel>(top, QStringLiteral("target")), label);
    // A null layout yields null rather than failing.
    QCOMPARE(gui::findChildInLayout<QLabel>(nullptr, QStringLiteral("target")), nullptr);
    QCOMPARE(gui::findChildInLayout<QLabel>(top, QStringLiteral("nothing")), nullptr);
}

void tst_MainWidget::rowOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("rows");
    // Nothing stored: the page's default order.
    QTest::newRow("nothing stored") << int(MainWidget::Sliders) << QVariant()
                                    << QStringList{"White Balance", "Skin Tone", "Brightness", "Saturation",
                                                   "Backlight"};
    // Stored names come first in their stored order; the defaults not stored follow in their
    // default order.
    QTest::newRow("stored first, defaults after")
        << int(MainWidget::Camera) << QVariant(QStringList{"Focus", "Zoom"})
        << QStringList{"Focus", "Zoom", "Background Blur", "Sharpness", "Contrast"};
    // A stored name that is not a default is kept in its place, since plainRows makes a row for
    // any name.
    QTest::newRow("extra stored name kept") << int(MainWidget::Overlays) << QVariant(QStringList{"Text", "Extra"})
                                            << QStringList{"Text", "Extra", "Logo"};
}

void tst_MainWidget::rowOrder()
{
    QFETCH(int, page);
    QFETCH(QVariant, stored);
    QFETCH(QStringList, rows);
    const QString key = MainWidget::pageKey(MainWidget::Page(page));
    BaseSettings* store = _fixture->settings();
    if (stored.isValid())
        store->setValueLocked(key, stored);
    MainWidget w(services());
    QVERIFY(w.updatePage(MainWidget::Page(page), MainWidget::defaultRowNames(MainWidget::Page(page)), plainRows(&w)));
    QCOMPARE(rowNames(w.pageLayout(MainWidget::Page(page))), rows);
    // Reading never writes.
    QCOMPARE(store->contains(key), stored.isValid());
}

void tst_MainWidget::reorderSaves()
{
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Sliders);
    w.updatePage(MainWidget::Sliders, MainWidget::defaultRowNames(MainWidget::Sliders), plainRows(&w));
    auto row = [&](const char* name) {
        return gui::findChildInLayout<DraggableFrame>(layout, QStringLiteral("Setting_") + QLatin1String(name));
    };
    // Dropping Backlight on White Balance moves Backlight into White Balance's place, and the new
    // order is saved under the page's key at once.
    emit row("Backlight")->onFrameDropped(row("Backlight"), row("White Balance"));
    const QStringList expected{"Backlight", "White Balance", "Skin Tone", "Brightness", "Saturation"};
    QCOMPARE(rowNames(layout), expected);
    QCOMPARE(_fixture->settings()->value(QStringLiteral("Sliders")).toStringList(), expected);

    // Dragging down follows the cursor row by row.
    w.reorderSettings(layout, row("White Balance"), row("Skin Tone"));
    w.reorderSettings(layout, row("White Balance"), row("Brightness"));
    QCOMPARE(rowNames(layout).mid(1, 3), (QStringList{"Skin Tone", "Brightness", "White Balance"}));

    // A target of another page moves nothing but the order is still stored.
    _fixture->settings()->remove(QStringLiteral("Sliders"));
    // A frame not in the layout, as if it came from another page.
    DraggableFrame stranger;
    const QStringList before = rowNames(layout);
    w.reorderSettings(layout, row("Saturation"), &stranger);
    QCOMPARE(rowNames(layout), before);
    QCOMPARE(_fixture->settings()->value(QStringLiteral("Sliders")).toStringList(), before);
    // A null layout moves nothing.
    w.reorderSettings(nullptr, row("Saturation"), row("Backlight"));
    QCOMPARE(rowNames(layout), before);
}

void tst_MainWidget::secondUpdateAddsNothing()
{
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Overlays);
    QVERIFY(w.updatePage(MainWidget::Overlays, MainWidget::defaultRowNames(MainWidget::Overlays), plainRows(&w)));
    const int count = layout->count();
    QCOMPARE(count, 3); // two rows and the spacer
    // The second update reports that it added nothing.
    QVERIFY(!w.updatePage(MainWidget::Overlays, MainWidget::defaultRowNames(MainWidget::Overlays), plainRows(&w)));
    QCOMPARE(layout->count(), count);

    // A page whose builder makes nothing shows the warning once.
    QVBoxLayout* audio = w.pageLayout(MainWidget::Audio);
    // An empty builder makes no rows, so the page falls back to the warning frame; calling it
    // twice shows that frame only once.
    w.updatePage(MainWidget::Audio, MainWidget::defaultRowNames(MainWidget::Audio), {});
    w.updatePage(MainWidget::Audio, MainWidget::defaultRowNames(MainWidget::Audio), {});
    QCOMPARE(audio->count(), 2); // the warning and the spacer
    QVERIFY(gui::findChildInLayout<QLabel>(audio, QStringLiteral("warning_frame_text")));
}

void tst_MainWidget::pageRows_data()
{
    QTest::addColumn<MainWidget::Page>("page");
    QTest::addColumn<QStringList>("offered");
    // The rows the page shows, top to bottom: title and header icon.
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("icons");
    // Names of other pages, other spellings and unknown names make no row.
    QTest::newRow("sliders") << MainWidget::Sliders
                             << QStringList{"White Balance", "brightness", "Exposure", "Zoom", "Skin Tone",
                                            "Brightness", "Saturation", "Backlight", "Volume"}
                             << QStringList{"White Balance", "Exposure", "Skin Tone", "Brightness", "Saturation",
                                            "Backlight"}
                             << QStringList{"icon_white_balance", "icon_exposure", "icon_skin", "icon_brightness",
                                            "icon_saturation", "icon_backlight"};
    QTest::newRow("camera") << MainWidget::Camera
                            << QStringList{"Focus", "Background Blur", "White Balance", "Zoom", "Sharpness",
                                           "Contrast", "Logo"}
                            << QStringList{"Focus", "Background Blur", "Zoom", "Sharpness", "Contrast"}
                            << QStringList{"icon_focus", "icon_blur", "icon_zoom", "icon_sharpness", "icon_contrast"};
    QTest::newRow("audio") << MainWidget::Audio
                           << QStringList{"Mute", "Volume", "Denoise", "AGC", "Bass", "treble", "Treble",
                                          "Compression", "Brightness"}
                           << QStringList{"Volume", "Denoise", "AGC", "Bass", "Treble", "Compression"}
                           << QStringList{"icon_volume", "icon_denoise", "icon_agc", "icon_bass", "icon_treble",
                                          "icon_compression"};
    QTest::newRow("overlays") << MainWidget::Overlays << QStringList{"Text", "Clock", "Logo", "Settings"}
                              << QStringList{"Text", "Logo"} << QStringList{"icon_text", "icon_logo"};
    // An empty name makes no row, and "Denoise", which belongs to the audio page, makes none here
    // either.
    QTest::newRow("settings") << MainWidget::Settings
                              << QStringList{"Settings", "", "Rotation", "Angle", "Home Voltage", "Denoise",
                                             "App Information"}
                              << QStringList{"Settings", "Rotation", "Angle", "Home Voltage", "App Information"}
                              << QStringList{"icon_settings", "icon_rotation", "icon_fine_rotation",
                                             "icon_power_line", "icon_app_info"};
}

void tst_MainWidget::pageRows()
{
    QFETCH(MainWidget::Page, page);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, icons);
    MainWidget::Services s = services();
    // Every slider row reads a control with a range, camera running or not.
    s.sliderControl = [](const gui::SliderRowEntry&) {
        gui::SliderControl c;
        c.get = [](CameraSetting& setting) {
            setting.min = 0;
            setting.max = 100;
            setting.step = 1;
            setting.value = 50;
            return true;
        };
        c.set = [](long, bool) { return true; };
        return std::optional<gui::SliderControl>(c);
    };
    MainWidget w(s);
    QVBoxLayout* layout = w.pageLayout(page);
    QVERIFY(layout);
    // Calls the page's builder directly on the offered names, without a stored order, so the rows
    // come out in offered order.
    w.pageBuilder(page)(layout, offered);

    QStringList shownTitles;
    QList<DraggableFrame*> rows;
    // Only row frames are counted; a row without a title label records an empty title, and the
    // comparison then fails.
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<DraggableFrame*>(layout->itemAt(i)->widget())) {
            rows << row;
            auto* title = gui::findChildInLayout<QLabel>(row->layout(), QStringLiteral("title_label"));
            shownTitles << (title ? title->text() : QString());
        }
    QCOMPARE(shownTitles, titles);
    for (int i = 0; i < rows.size(); ++i) {
        auto* icon = gui::findChildInLayout<QLabel>(rows.at(i)->layout(), QStringLiteral("icon_label"));
        QVERIFY(icon);
        const QImage expected = iconImage(icons.at(i));
        QVERIFY2(!expected.isNull(), qPrintable(icons.at(i)));
        // The header icon must match, pixel for pixel, the asset drawn the same way.
        QVERIFY2(icon->pixmap().toImage() == expected, qPrintable(titles.at(i)));
    }
}

void tst_MainWidget::audioRowsDriveTheirFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("group");
    QTest::newRow("denoise") << QStringLiteral("Denoise") << int(BaseSettings::DSPRNN);
    QTest::newRow("agc") << QStringLiteral("AGC") << int(BaseSettings::DSPAGC);
    QTest::newRow("bass") << QStringLiteral("Bass") << int(BaseSettings::DSPBass);
    QTest::newRow("treble") << QStringLiteral("Treble") << int(BaseSettings::DSPTreble);
    QTest::newRow("compression") << QStringLiteral("Compression") << int(BaseSettings::DSPCompressor);
}

void tst_MainWidget::audioRowsDriveTheirFilter()
{
    QFETCH(QString, name);
    QFETCH(int, group);
    const auto filter = BaseSettings::Settings(group);
    BaseSettings* store = _fixture->settings();
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Audio);
    // AGC is appended so its row is built whether or not the defaults name it.
    w.pageBuilder(MainWidget::Audio)(layout, MainWidget::defaultRowNames(MainWidget::Audio) + QStringList{"AGC"});
    auto* row = gui::findChildInLayout<DraggableFrame>(layout, QStringLiteral("Setting_") + name);
    QVERIFY(row);
    auto* toggle = gui::findChildInLayout<QCheckBox>(row->layout(), QStringLiteral("toggle_button"));
    QVERIFY(toggle);
    // The switch shows the filter's stored Enabled value; each toggle writes it back at once.
    const bool was = store->getSubSetting(filter, BaseSettings::Enabled).toBool();
    QCOMPARE(toggle->isChecked(), was);
    toggle->setChecked(!was);
    QCOMPARE(store->getSubSetting(filter, BaseSettings::Enabled).toBool(), !was);
    toggle->setChecked(was);
    QCOMPARE(store->getSubSetting(filter, BaseSettings::Enabled).toBool(), was);
}

void tst_MainWidget::volumeRowShowsMute()
{
    MainWidget w(services());
    QVBoxLayout* layout = w.pageLayout(MainWidget::Audio);
    w.pageBuilder(MainWidget::Audio)(layout, {QStringLiteral("Volume")});
    auto* row = gui::findChildInLayout<DraggableFrame>(layout, QStringLiteral("Setting_Volume"));
    QVERIFY(row);
    auto* toggle = gui::findChildInLayout<QCheckBox>(row->layout(), QStringLiteral("toggle_button"));
    auto* icon = gui::findChildInLayout<QLabel>(row->layout(), QStringLiteral("icon_label"));
    QVERIFY(toggle && icon);
    // Checked shows the volume icon and unchecked the mute icon, so a checked switch means sound
    // on.
    toggle->setChecked(true);
    QVERIFY(icon->pixmap().toImage() == iconImage(QStringLiteral("icon_volume")));
    toggle->setChecked(false);
    const QImage mute = iconImage(QStringLiteral("icon_mute"));
    QVERIFY(!mute.isNull());
    QVERIFY(icon->pixmap().toImage() == mute);
}

QImage tst_MainWidget::iconImage(const QString& asset)
{
    // Drawn as a row header draws its icon.
    QLabel label;
    // Same size and flag as a row header uses, so the images compare equal.
    gui::setIconLabel(&label, 15, QStringLiteral(":/assets/") + asset, true);
    return label.pixmap().toImage();
}

void tst_MainWidget::tickDecision_data()
{
    using TA = PreviewPane::TickAction;
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("lowPower");
    QTest::addColumn<bool>("previewing");
    // Each age is measured back from now; a frameAge of -1 stands for no frame since the
    // reconnect.
    QTest::addColumn<qint64>("frameAge"); // -1: no frame since the reconnect
    QTest::addColumn<qint64>("restartAge");
    QTest::addColumn<TA>("action");
    // A stopped camera is restarted only when visible and at least 5000 ms after the last restart:
    // 4999 is too soon, and low power does not hold a restart back.
    QTest::newRow("stopped, visible, restart due") << false << true << false << false << qint64(-1) << qint64(5000)
                                                   << TA::RestartCamera;
    QTest::newRow("stopped, visible, restart too soon")
        << false << true << false << false << qint64(-1) << qint64(4999) << TA::None;
    QTest::newRow("stopped, hidden") << false << false << false << false << qint64(-1) << qint64(60000) << TA::None;
    QTest::newRow("stopped, low power ignored") << false << true << true << false << qint64(-1) << qint64(6000)
                                                << TA::RestartCamera;
    // While running: a recent frame needs nothing, while no frame or one 5000 ms old shows the
    // spinner. A paused preview resumes once low power is off; low power pauses a running preview
    // and, once paused, shows the low power picture even while hidden.
    QTest::newRow("live") << true << true << false << true << qint64(100) << qint64(0) << TA::None;
    QTest::newRow("no frame yet") << true << true << false << true << qint64(-1) << qint64(0) << TA::ShowSpinner;
    QTest::newRow("stale frame") << true << true << false << true << qint64(5000) << qint64(0) << TA::ShowSpinner;
    QTest::newRow("paused, low power off") << true << true << false << false << qint64(100) << qint64(0)
                                           << TA::ResumePreview;
    QTest::newRow("low power on, previewing") << true << true << true << true << qint64(100) << qint64(0)
                                              << TA::PauseForLowPower;
    QTest::newRow("low power on, paused") << true << false << true << false << qint64(100) << qint64(0)
                                          << TA::ShowLowPower;
}

void tst_MainWidget::tickDecision()
{
    QFETCH(bool, running);
    QFETCH(bool, visible);
    QFETCH(bool, lowPower);
    QFETCH(bool, previewing);
    QFETCH(qint64, frameAge);
    QFETCH(qint64, restartAge);
    QFETCH(PreviewPane::TickAction, action);
    PreviewPane::TickState s;
    s.running = running;
    s.visible = visible;
    s.lowPower = lowPower;
    s.previewing = previewing;
    s.now = 1'000'000;
    // With now at 1,000,000, a frameAge of 5000 gives 995,000; a frameAge of -1 gives 0.
    s.lastFrameTime = frameAge < 0 ? 0 : s.now - frameAge;
    s.lastRestartTime = s.now - restartAge;
    QCOMPARE(PreviewPane::tickDecision(s), action);
}

void tst_MainWidget::spinnerGeometry()
{
    MainWidget w(services());
    // A white square makes the drawn area visible on the black canvas.
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    w.preview()->renderImageFrame(white, 0.5f, QString(), true);
    QImage shown(w.renderFrame()->size(), QImage::Format_ARGB32);
    // The frame keeps the canvas; render it to read it back.
    w.renderFrame()->render(&shown);
    // The canvas holds the square 90x90 at (115,45); the frame scales the
    // canvas by about 0.95 to cover its rounded panel, 8 pixels in.
    for (const QPoint p : {QPoint(160, 90), QPoint(122, 52), QPoint(198, 128)})
        QVERIFY2(shown.pixelColor(p).lightness() > 200, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // A point beyond each of the square's four sides must stay dark.
    for (const QPoint p : {QPoint(110, 90), QPoint(160, 40), QPoint(210, 90), QPoint(160, 140)})
        QVERIFY2(shown.pixelColor(p).lightness() < 60, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

void tst_MainWidget::panelWithAndWithoutCompositor_data()
{
    QTest::addColumn<bool>("composites");
    QTest::newRow("compositor: translucent shadow margins") << true;
    QTest::newRow("no compositor: opaque panel") << false;
}

void tst_MainWidget::panelWithAndWithoutCompositor()
{
    QFETCH(bool, composites);
    MainWidget::Services s = services();
    // Each row decides whether the window believes a compositor is running.
    s.desktopComposites = [composites] { return composites; };
    // A 392x785 area at (500,40), standing in for a tray icon's place.
    s.placingArea = [](QWidget*) { return QRect(500, 40, 392, 785); };
    MainWidget w(s);
    // Translucency and the shadow effect are set only when a compositor runs.
    QCOMPARE(w.testAttribute(Qt::WA_TranslucentBackground), composites);
    auto* layer = w.findChild<QFrame*>(QStringLiteral("ShadowLayer"));
    QVERIFY(layer);
    QCOMPARE(layer->graphicsEffect() != nullptr, composites);

    // Fixes the height so the render below fills the whole 392x785 image.
    w.setFixedHeight(785);
    QImage shot(w.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    w.render(&shot);
    // Inside the left and bottom margins: only a faint shadow with a
    // compositor, the opaque panel colour without one (black on screen otherwise).
    QColor panel = Theme::color(Theme::PopupBackground);
    panel.setAlpha(255);
    // Points at x 4 and x 387 of the 392 width, and at y 780 near the bottom, all lying inside the
    // margins.
    for (const QPoint p : {QPoint(4, 400), QPoint(200, 780), QPoint(387, 400)}) {
        const QColor c = shot.pixelColor(p);
        const QString where = QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(c.name(QColor::HexArgb));
        if (composites)
            QVERIFY2(c.alpha() < 128, qPrintable(where));
        else
            QVERIFY2(c == panel, qPrintable(where));
    }
    // The panel's left edge meets the placing area's.
    w.adjustPosition();
    // With a compositor the window starts 30 pixels left of the area, the width of its shadow
    // margin, so the panel itself sits at 500.
    QCOMPARE(w.pos(), QPoint(composites ? 470 : 500, 40));
}

void tst_MainWidget::staleFrameAndLowPowerFollowTheClock()
{
    BaseSettings* store = _fixture->settings();
    // Turns low power off on exit, even after a failed check, so later tests do not start paused.
    const auto lowPowerOff = qScopeGuard(
        [store] { store->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, false); });
    // A clock moved by hand through s.now, so staleness follows the test and not real time.
    std::atomic<qint64> clock{1'000'000};
    MainWidget::Services s = services();
    s.now = [&clock] { return clock.load(); };
    // Ticks every 10 ms and reconnects after 1 ms, keeping the waits short.
    s.tickIntervalMs = 10;
    s.reconnectDelayMs = 1;
    MainWidget w(s);
    auto* movie = w.findChild<QMovie*>();
    QVERIFY(movie);
    // The spinner counts as shown only while the movie runs the spinner.gif file.
    auto spinning = [movie] {
        return movie->state() == QMovie::Running && movie->fileName().endsWith(QLatin1String("spinner.gif"));
    };
    // Delivers one frame to vcam-1, the device the preview reads.
    auto deliver = [this] { _fixture->world()->cameraSystem->deliver(1, QStringLiteral("vcam-1")); };
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning() && _grabber->isPreviewing(), 5000);
    QTRY_VERIFY(spinning());

    // The first frame ends the spinner; the ticks leave the live picture alone.
    deliver();
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(), 5000);
    // The ticks, counted after the window's own handler has run.
    QTimer* timer = nullptr;
    // The tick timer is the active one whose interval is tickIntervalMs; if several match, the
    // last one found is used.
    for (QTimer* t : w.findChildren<QTimer*>())
        if (t->isActive() && t->interval() == s.tickIntervalMs)
            timer = t;
    QVERIFY(timer);
    QSignalSpy ticks(timer, &QTimer::timeout);
    // Clears the spy and waits up to 5 seconds for n more ticks, so the checks after it see their
    // effect.
    auto afterTicks = [&ticks](int n) {
        ticks.clear();
        return QTest::qWaitFor([&] { return ticks.count() >= n; }, 5000);
    };
    QVERIFY(afterTicks(2));
    QVERIFY(!spinning());
    // Five seconds without a frame on the window's clock: connecting again.
    clock += PreviewPane::kStaleMs;
    QTRY_VERIFY(spinning());
    deliver();
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(), 5000);

    // Low power: the still picture and the capture paused, whatever the clock says.
    store->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, true);
    QTRY_VERIFY(!_grabber->isPreviewing());
    // The clock moves 50 times the stale limit, yet the ticks show no spinner while low power is
    // on.
    clock += 10 * PreviewPane::kStaleMs;
    QVERIFY(afterTicks(2));
    QVERIFY(!spinning());
    QVERIFY(_grabber->isRunning() && !_grabber->isPreviewing());
    // Off again: the next tick resumes the capture; with no frame the spinner follows.
    store->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, false);
    QTRY_VERIFY(_grabber->isPreviewing());
    QTRY_VERIFY(spinning());
    deliver();
    QTRY_VERIFY_WITH_TIMEOUT(!spinning(), 5000);
}

void tst_MainWidget::showAndHideStartAndStopTheCamera()
{
    MainWidget w(services());
    // Constructing the window does not start the camera; only showing it does.
    QVERIFY(!_grabber->isRunning());
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning(), 5000);
    w.hide();
    QTRY_VERIFY_WITH_TIMEOUT(!_grabber->isRunning(), 5000);
    // The pages were built after the reconnect, with their rows.
    QVERIFY(gui::findChildInLayout<DraggableFrame>(w.pageLayout(MainWidget::Sliders),
                                                   QStringLiteral("Setting_Brightness")));
    QVERIFY(!gui::findChildInLayout<QLabel>(w.pageLayout(MainWidget::Sliders), QStringLiteral("warning_frame_text")));
}

void tst_MainWidget::noVirtualCameraShutsDownWithFailure()
{
    // Both devices are removed, so the device list holds no device with the virtual camera's name.
    _fixture->world()->cameraSystem->unplug(QStringLiteral("vcam-1"));
    _fixture->world()->cameraSystem->unplug(platform::sim::VirtualCameraHost::extensionDeviceUid());
    QVERIFY2(!_grabber->getDevicesList().join(',').contains(QLatin1String("Tessary vCam")),
             qPrintable(_grabber->getDevicesList().join(',')));
    // Built on the heap and deleted at the end. The camera is added back straight after
    // construction, so later tests find it.
    auto* w = new MainWidget(services());
    _fixture->world()->cameraSystem->addCamera(
        {QStringLiteral("vcam-1"), QStringLiteral("Tessary vCam"), platform::CameraDevice::Kind::External});
    QCOMPARE(_messages.size(), 1);
    QCOMPARE(_messages.at(0).first, QStringLiteral("Unable to find or open Tessary vCamera!"));
    // Only an Ok button, and then shutdown with code 1.
    QCOMPARE(_messages.at(0).second, QStringLiteral("|Ok"));
    QTRY_COMPARE(_shutdowns, QList<int>{1});
    delete w;
}

void tst_MainWidget::rowHeadersLineUp()
{
    // Every row of every page: the drag handle at the same place whatever the
    // title, and every title shown whole.
    MainWidget w(services());
    // Builds every page before the window is shown, so each tab has its rows.
    w.updateAllPages();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int handleX = -1;
    QString first;
    int rows = 0;
    for (int page = 0; page < w.mainStack()->count(); ++page) {
        // As the user opens it: the window takes the page's height, which it fits in.
        w.findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(MainWidget::Page(page)))->click();
        // The height the page asks for, stored on its layout as settings_height.
        const int wanted = w.pageLayout(MainWidget::Page(page))->property("settings_height").toInt();
        QTRY_COMPARE(w.height(), wanted);
        auto* scroll = qobject_cast<QScrollArea*>(w.mainStack()->currentWidget());
        // No visible scroll bar means the page fits in that height.
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        for (DraggableFrame* row : w.mainStack()->currentWidget()->findChildren<DraggableFrame*>()) {
            auto* handle = row->findChild<QLabel*>(QStringLiteral("icon_drag_label"));
            auto* title = row->findChild<QLabel*>(QStringLiteral("title_label"));
            QVERIFY(handle && title);
            // Activates the row's layout so the handle's geometry is current before it is mapped.
            row->layout()->activate();
            // The handle's centre x, in the row's own coordinates, so rows on different pages
            // compare directly.
            const int x = handle->mapTo(row, handle->rect().center()).x();
            const QString name = title->text();
            if (handleX < 0) {
                handleX = x;
                first = name;
            }
            QVERIFY2(x == handleX,
                     qPrintable(QStringLiteral("%1: %2, %3: %4").arg(first).arg(handleX).arg(name).arg(x)));
            // The title's text width must fit its label's contents width.
            const int room = title->contentsRect().width();
            QVERIFY2(QFontMetrics(title->font()).horizontalAdvance(name) <= room,
                     qPrintable(QStringLiteral("%1 in %2 px").arg(name).arg(room)));
            ++rows;
        }
    }
    // At least 15 rows were checked across all pages, so an empty page cannot pass unnoticed.
    QVERIFY(rows >= 15);
}

QTEST_APPLESS_MAIN(tst_MainWidget)
#include "tst_MainWidget.moc"
