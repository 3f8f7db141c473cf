// A few settings rows on a real X server, in the light and the dark theme:
// screenshots go into the build folder and are checked by sampled pixels
// (colours and contrast, not golden images: fonts vary between machines).
#include "GuiFixture.h"
#include "gui/Dialogs.h"
#include "gui/DraggableFrame.h"
#include "gui/FontFamilyWidget.h"
#include "gui/MainWidget.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Relative luminance from sRGB: each channel is scaled to 0..1 and linearised, then weighted with
// green heaviest. White gives 1.0 and black 0.0.
double luminance(const QColor& c)
{
    // Channel 255 gives v = 1 and ((1 + 0.055) / 1.055)^2.4 = 1. Channel 10 gives v ≈ 0.039, under
    // the threshold, so it takes the linear branch.
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// WCAG contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b)
{
    // Black on white traces to (1 + 0.05) / (0 + 0.05) = 21. Identical colours give 1, whichever
    // argument comes first.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The pixel of rect (logical coordinates) that stands out most from background.
QColor strongest(const QImage& shot, const QRect& rect, const QColor& background)
{
    // The rect is scaled to device pixels so that each physical pixel is examined. At ratio 2,
    // logical (10, 10, 5×5) becomes device (20, 20, 10×10).
    const qreal dpr = shot.devicePixelRatio();
    const QRect device(QPoint(qRound(rect.left() * dpr), qRound(rect.top() * dpr)), rect.size() * dpr);
    // Starting from the background means an area with nothing drawn returns the background itself,
    // whose contrast is 1. The strict comparison keeps the first of equally strong pixels.
    QColor best = background;
    for (int y = device.top(); y <= device.bottom(); ++y)
        for (int x = device.left(); x <= device.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Taking the most contrasting pixel lands on the core of a glyph rather than its
            // anti-aliased edges, so thin text still yields its real colour.
            if (contrast(c, background) > contrast(best, background))
                best = c;
        }
    return best;
}

// Samples one logical point, rounding to the nearest device pixel. At ratio 1.5, (3, 3) reads
// device pixel (5, 5) because 4.5 rounds up.
QColor at(const QImage& shot, const QPoint& p)
{
    const qreal dpr = shot.devicePixelRatio();
    return shot.pixelColor(qRound(p.x() * dpr), qRound(p.y() * dpr));
}

// Per-channel comparison that ignores alpha. (100, 100, 100) is near (102, 99, 100) with tolerance
// 2, but not near (103, 100, 100).
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Rendered as #rrggbb for log lines and failure messages.
QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

} // namespace

// Each test builds real widgets and checks them through pixels grabbed from the screen, so the
// results depend on the platform reported in initTestCase.
class tst_RowLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void rows_data();
    void rows();
    void bringToFront();
    void dialogsKeepTheWindow();

private:
    std::unique_ptr<GuiFixture> _fixture;
};

void tst_RowLook::initTestCase()
{
    // The fixture is created once and shared by all slots; rows switches its theme per data row.
    _fixture = std::make_unique<GuiFixture>("tst_RowLook");
    QVERIFY(_fixture->ok());
    // The platform and pixel ratio are logged because the sampled coordinates and the screenshot
    // names both depend on them.
    qInfo() << "platform" << QGuiApplication::platformName() << "pixel ratio" << qApp->devicePixelRatio();
}

void tst_RowLook::cleanupTestCase()
{
    _fixture.reset();
}

void tst_RowLook::rows_data()
{
    // Each data row runs the whole rows check once under its theme.
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_RowLook::rows()
{
    QFETCH(bool, dark);
    // The theme is switched before any widget of this run is built. The QCOMPARE confirms the
    // fixture's switch is what Theme reports.
    _fixture->setDark(dark);
    QCOMPARE(Theme::isDark(), dark);

    QWidget window;
    // The object name feeds the #Page selector in the style sheet. WA_StyledBackground makes a
    // plain QWidget actually paint that style sheet background.
    window.setObjectName(QStringLiteral("Page"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setStyleSheet(QStringLiteral("#Page { background: %1; }").arg(Theme::colorStr(Theme::WindowBackground)));
    // The fixed width gives every row the same width in both themes, so runs lay out alike apart
    // from fonts.
    window.setFixedWidth(392);
    auto* layout = new QVBoxLayout(&window);
    // No margins or spacing, so logical point (1, 1) falls on the page background, not on a row.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Returns a row callback for the given unit. The slider is enabled only while the switch is
    // on, and the label shows the value with its unit or "Auto". Brightness has no automatic mode,
    // so its switch is on and it shows "60%". Skin Tone starts automatic, so it shows "Auto".
    auto valueText = [](const QString& unit) {
        return [unit](QCheckBox* toggle, QSlider* slider, QLabel* label) {
            slider->setEnabled(toggle->isChecked());
            label->setText(toggle->isChecked() ? QString::number(slider->value()) + unit : QStringLiteral("Auto"));
        };
    };
    // Only the brightness row is kept; all pixel checks below are taken from it.
    DraggableFrame* brightness = gui::createSettingLayout(layout, QStringLiteral(":/assets/icon_brightness"),
                                                          QStringLiteral("Brightness"), 0, false, false, 0, 100, 50,
                                                          1, 60, valueText(QStringLiteral("%")));
    gui::createSettingLayout(layout, QStringLiteral(":/assets/icon_white_balance"), QStringLiteral("White Balance"), 1,
                             true, false, 2800, 6500, 4600, 10, 4600, valueText(QStringLiteral("K")));
    gui::createSettingLayout(layout, QStringLiteral(":/assets/icon_skin"), QStringLiteral("Skin Tone"), 2, true, true,
                             0, 100, 50, 1, 30, valueText(QString()));
    DraggableFrame* text = gui::createSettingLayoutEx(layout, QStringLiteral(":/assets/icon_text"),
                                                      QStringLiteral("Text"));
    // The extended row's own vertical layout receives the switch, slider and text lines below.
    auto* textLines = static_cast<QVBoxLayout*>(text->layout());
    textLines->addLayout(gui::createToggleSetting(QStringLiteral("Bold"), true, [](bool) {}, 80));
    // The out-pointers hand back the created switches so the tint check can compare an on switch,
    // an off switch and a disabled on switch.
    QCheckBox* offSwitch = nullptr;
    QCheckBox* disabledOnSwitch = nullptr;
    textLines->addLayout(gui::createToggleSetting(
        QStringLiteral("Off"), false, [](bool) {}, 80, &offSwitch));
    textLines->addLayout(gui::createToggleSetting(
        QStringLiteral("Locked"), true, [](bool) {}, 80, &disabledOnSwitch));
    // The Locked switch stays checked and is only disabled, so any drop in tint comes from the
    // disabled look, not from a change of state.
    disabledOnSwitch->setEnabled(false);
    textLines->addLayout(gui::createSliderSetting(QStringLiteral("Size"), {10, 90}, 40,
                                                  [](int v, bool) { return QStringLiteral("%1 %").arg(v); }, 80, 40));
    textLines->addLayout(
        gui::createTextEditSetting(QStringLiteral("Text"), QStringLiteral("Hello"), [](const QString&) {}, 80));
    layout->addStretch();

    // The window is sized to its rows, then shown. Pending events are processed after exposure so
    // the last paints are on screen before the grab.
    window.adjustSize();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    // Grabbing from the screen captures what was actually composed. An offscreen platform, or a
    // null grab, falls back to rendering the widget itself.
    QScreen* screen = window.screen();
    QPixmap pixmap = screen->grabWindow(window.winId());
    if (pixmap.isNull() || QGuiApplication::platformName() == QStringLiteral("offscreen"))
        pixmap = window.grab();
    // RGB32 drops alpha, so sampled colours compare as opaque.
    QImage shot = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    // The device pixel ratio is set on the image explicitly because at() and strongest() use it to
    // map logical points to device pixels.
    shot.setDevicePixelRatio(pixmap.devicePixelRatio());
    const qreal dpr = shot.devicePixelRatio();
    // If the grab's ratio differed from the window's, every logical-to-device mapping below would
    // hit the wrong pixels.
    QCOMPARE(dpr, window.devicePixelRatioF());

    // The screenshot goes to TESSARY_SCREENSHOT_DIR when set, otherwise the working directory. At
    // ratio 2 the dark run writes rows-dark-2x.png.
    const QString dir = qEnvironmentVariable("TESSARY_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    const QString file = QStringLiteral("%1/rows-%2-%3x.png").arg(dir, dark ? "dark" : "light").arg(dpr);
    QVERIFY(shot.save(file));
    qInfo().noquote() << "screenshot" << file << shot.size();

    const QColor windowBg = Theme::color(Theme::WindowBackground);
    const QColor panel = Theme::color(Theme::PanelBackground);
    const QColor textColor = Theme::color(Theme::Text);

    // The page and the row's panel: the panel starts 8 pixels in, before the content's margin.
    const QColor bgSample = at(shot, QPoint(1, 1));
    // The row's geometry is already in window coordinates, since the layout sits directly on the
    // window. The x offset of 11 lands inside the panel, past its 8-pixel inset.
    const QRect rowRect = brightness->geometry();
    const QColor panelSample = at(shot, QPoint(rowRect.left() + 11, rowRect.center().y()));
    qInfo().noquote() << "window" << hex(bgSample) << "panel" << hex(panelSample);
    // A tolerance of 2 allows only rounding differences: the flat backgrounds must match the theme
    // almost exactly.
    QVERIFY2(near(bgSample, windowBg, 2), qPrintable(hex(bgSample)));
    QVERIFY2(near(panelSample, panel, 2), qPrintable(hex(panelSample)));

    // Title and value texts in the text colour, readable on the panel.
    auto rectOf = [&window](QWidget* w) { return QRect(w->mapTo(&window, QPoint()), w->size()); };
    // Labels are found by object name, so renaming them in the row code breaks these lookups.
    const QColor title = strongest(shot, rectOf(brightness->findChild<QLabel*>("title_label")), panel);
    const QColor value = strongest(shot, rectOf(brightness->findChild<QLabel*>("value_label")), panel);
    qInfo().noquote() << "title" << hex(title) << "contrast" << contrast(title, panel) << "value" << hex(value)
                      << "contrast" << contrast(value, panel);
    // 4.5 is the WCAG AA minimum for normal text. The title must also be close to the theme's text
    // colour, with 40 per channel left for anti-aliasing. The value label is checked only for
    // contrast.
    QVERIFY2(contrast(title, panel) >= 4.5, qPrintable(hex(title)));
    QVERIFY2(near(title, textColor, 40), qPrintable(hex(title)));
    QVERIFY2(contrast(value, panel) >= 4.5, qPrintable(hex(value)));

    // The themed icon: a black glyph shown in the text colour (light) or white (dark).
    auto* icon = brightness->findChild<QLabel*>("icon_label");
    // Icons are held to 3.0, the WCAG minimum for graphical objects, which is lower than the text
    // minimum.
    const QColor glyph = strongest(shot, rectOf(icon), panel);
    qInfo().noquote() << "icon" << hex(glyph) << "contrast" << contrast(glyph, panel) << "pixmap"
                      << icon->pixmap().size() << "ratio" << icon->pixmap().devicePixelRatio();
    QVERIFY2(contrast(glyph, panel) >= 3.0, qPrintable(hex(glyph)));
    // In the dark theme the glyph must come out white, not the dark theme's text colour.
    QVERIFY2(near(glyph, dark ? QColor(Qt::white) : textColor, 40), qPrintable(hex(glyph)));
    // Rasterised for the screen: 15 pixels high in logical pixels, sharp in device pixels.
    QCOMPARE(icon->pixmap().height(), qRound(15 * dpr));

    // The switch shows its picture; the slider handle is the handle colour.
    auto* toggle = brightness->findChild<QCheckBox*>("toggle_button");
    // 1.5 only asks that the switch's picture is visible against the panel, not that it reaches
    // text contrast.
    const QColor switchSample = strongest(shot, rectOf(toggle), panel);
    qInfo().noquote() << "switch" << hex(switchSample) << "contrast" << contrast(switchSample, panel);
    QVERIFY2(contrast(switchSample, panel) >= 1.5, qPrintable(hex(switchSample)));

    auto* slider = brightness->findChild<QSlider*>();
    // A style option mirroring the slider's range and value lets the style report where it drew
    // the handle, in the slider's own coordinates.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPoint sliderOrigin = slider->mapTo(&window, QPoint());
    // The handle is sampled at its centre. The fill is sampled halfway from the slider's left edge
    // to the handle, and the groove halfway from the handle's right edge to the slider's end, all
    // on the middle line. A 200-wide slider with its handle at 110..125 gives x = 55 for the fill
    // and x = 162 for the groove.
    const QColor handleSample = at(shot, sliderOrigin + handle.center());
    const QColor fillSample = at(shot, sliderOrigin + QPoint(handle.left() / 2, slider->height() / 2));
    const QColor grooveSample = at(shot, sliderOrigin + QPoint((handle.right() + slider->width()) / 2, slider->height() / 2));
    qInfo().noquote() << "slider handle" << hex(handleSample) << "fill" << hex(fillSample) << "groove"
                      << hex(grooveSample);
    QVERIFY2(near(handleSample, Theme::color(Theme::SliderHandle), 2), qPrintable(hex(handleSample)));
    QVERIFY2(near(fillSample, Theme::color(Theme::SliderFill), 2), qPrintable(hex(fillSample)));
    QVERIFY2(near(grooveSample, Theme::color(Theme::SliderGroove), 2), qPrintable(hex(grooveSample)));

    // A disabled switch keeps showing its position, faded: on must not read as off.
    auto meanColour = [&](QWidget* w) {
        const QRect r = rectOf(w);
        double red = 0, blue = 0;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x, ++n) {
                const QColor c = at(shot, QPoint(x, y));
                red += c.red();
                blue += c.blue();
            }
        return blue / n - red / n;
    };
    const double onTint = meanColour(toggle);
    const double offTint = meanColour(offSwitch);
    const double disabledOnTint = meanColour(disabledOnSwitch);
    qInfo().noquote() << "switch blue over red: on" << onTint << "off" << offTint << "disabled on" << disabledOnTint;
    // The checks require the off switch to be neutral, within 8. The disabled on switch must still
    // lean blue by more than 15, yet be at least 10 less blue than the enabled on switch.
    QVERIFY2(qAbs(offTint) < 8, qPrintable(QString::number(offTint)));
    QVERIFY2(disabledOnTint > 15, qPrintable(QString::number(disabledOnTint)));
    QVERIFY2(disabledOnTint < onTint - 10, qPrintable(QString::number(disabledOnTint)));

    // Rows line up: icon, title and switch share their left edges from row to row.
    const QList<DraggableFrame*> rows = window.findChildren<DraggableFrame*>();
    QCOMPARE(rows.size(), 4);
    for (DraggableFrame* row : rows) {
        // Every row is compared against the brightness row's icon and title edges, so a single
        // misaligned row fails.
        QCOMPARE(rectOf(row->findChild<QLabel*>("icon_label")).left(), rectOf(icon).left());
        QCOMPARE(rectOf(row->findChild<QLabel*>("title_label")).left(),
                 rectOf(brightness->findChild<QLabel*>("title_label")).left());
    }
}

// Activation is decided by the window manager, so this runs only on xcb. The other platforms skip
// it.
void tst_RowLook::bringToFront()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("needs a window manager");
    // The window manager decides; with openbox the named window gets the focus back.
    QWidget first;
    first.resize(200, 100);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QWidget second;
    second.resize(200, 100);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // The second window is made active first so that bringing the first to the front is an
    // observable change.
    second.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &second);
    // The native window id is passed as a number. The QTRY gives the window manager time to act.
    gui::forceWindowToBeInFront(static_cast<long long>(first.winId()));
    QTRY_COMPARE(QApplication::activeWindow(), &first);
}

// The window is built with only settings among its services. The checks assert that it is still
// visible, and that the application was active, while each dialog was being answered.
void tst_RowLook::dialogsKeepTheWindow()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("needs a window manager");
    // The rows' dialogs are Qt's own, modal over the pop-up window: the
    // application stays active (a deactivation would hide the pop-up) and the
    // window stays up while the user answers.
    MainWidget::Services services;
    services.settings = _fixture->settings();
    MainWidget window(services);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());

    QStringList seen;
    bool stayed = true;
    // Answers the dialog once it is up, as a user would; rejects whatever is
    // still open after 30 s, so that a failure does not hang the run.
    auto answer = [&](const std::function<bool(QWidget*)>& act) {
        // The timer is parented to the window, so any poll that never stops still dies with the
        // window at the end of the test.
        auto* poll = new QTimer(&window);
        // The clock is shared into the slot so the 30 s limit runs from when the answer was armed.
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        // act is copied into the slot because the lambda passed to answer is a temporary. The
        // timer fires later, inside the dialog's modal loop, after that temporary is gone. seen,
        // stayed and window are captured by reference and outlive every poll.
        connect(poll, &QTimer::timeout, poll, [&, poll, clock, act] {
            QWidget* modal = QApplication::activeModalWidget();
            // After 30 s any open modal is rejected so the blocking call below returns and the
            // test fails instead of hanging. The poll then stops whether or not anything was open.
            if (clock->elapsed() > 30000) {
                if (modal) {
                    seen << QStringLiteral("unanswered ") + QString::fromLatin1(modal->metaObject()->className());
                    static_cast<QDialog*>(modal)->reject();
                }
                poll->stop();
                return;
            }
            // Polling waits until the dialog is visible and active, so typed keys and clicks reach
            // it.
            if (!modal || !modal->isVisible() || !modal->isActiveWindow())
                return;
            // The window and application state are read before act runs, because accepting the
            // dialog closes it.
            const bool upAndActive =
                window.isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive;
            const QString name = QString::fromLatin1(modal->metaObject()->className());
            // act returns false for a dialog of another type, or one not yet ready, so the poll
            // keeps trying on the next 20 ms tick. Each successful answer ANDs its observation
            // into stayed.
            if (act(modal)) {
                seen << name;
                stayed = stayed && upAndActive;
                poll->stop();
            }
        });
        poll->start(20);
    };

    // The answer is armed before the call that blocks. Dialogs::getColor then runs the modal loop
    // in which the timer fires.
    answer([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        if (!dialog)
            return false;
        dialog->setCurrentColor(QColor(10, 20, 30, 40));
        dialog->accept();
        return true;
    });
    // The expected result carries alpha 40, so the returned colour must keep the alpha set in the
    // dialog.
    QCOMPARE(Dialogs::getColor(Qt::blue, &window, QStringLiteral("Choose a color"), true), QColor(10, 20, 30, 40));

    // A real 4×4 PNG with an upper-case extension exists so the filter's *.PNG pattern has a file
    // to match.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.PNG"));
    QVERIFY(QImage(4, 4, QImage::Format_ARGB32).save(path, "PNG"));
    answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        dialog->setDirectory(dir.path());
        // A dialog whose name field is not found yet returns false, so the next tick tries again.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        // As a user does: type the name and press Enter.
        name->setFocus();
        QTest::keyClicks(name, path);
        QTest::keyClick(name, Qt::Key_Return);
        return true;
    });
    const QString chosen = Dialogs::openFileName(&window, QStringLiteral("Open Image File"), QString(),
                                                 QStringLiteral("Image Files (*.png *.PNG)"));
    // On failure the message lists the dialogs answered so far and the path that came back.
    QVERIFY2(chosen == path, qPrintable(seen.join(',') + QStringLiteral(" chose ") + chosen));

    // The chooser is parented to the window and deleted explicitly once its result has been read.
    auto* chooser = new FontFamilyWidget(QStringLiteral("Liberation Serif"), &window);
    answer([](QWidget* modal) {
        auto* dialog = qobject_cast<FontFamilyWidget*>(modal);
        if (!dialog)
            return false;
        // Pressing the dialog's own OK button accepts it the way a user would, rather than calling
        // accept.
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        return true;
    });
    QCOMPARE(Dialogs::exec(chooser), int(QDialog::Accepted));
    // The initial family must survive acceptance unchanged.
    QCOMPARE(chooser->_familyCombo->currentText(), QStringLiteral("Liberation Serif"));
    delete chooser;

    qInfo() << "dialogs seen" << seen;
    // The exact order shows that each answer met its own dialog, one after another, with none left
    // unanswered.
    QCOMPARE(seen, (QStringList{QStringLiteral("QColorDialog"), QStringLiteral("QFileDialog"),
                                QStringLiteral("FontFamilyWidget")}));
    QVERIFY(stayed);
    QVERIFY(window.isVisible());
}

QTEST_APPLESS_MAIN(tst_RowLook)
#include "tst_RowLook.moc"
