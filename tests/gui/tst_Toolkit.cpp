// Text sizes, pixel operations, icon loading and the styles of the toolkit.
#include "GuiFixture.h"
#include "gui/ClickableLabel.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

// One GuiFixture serves the whole run, and every test that switches it to the dark theme switches
// it back to light afterwards. All images and SVGs go into one temporary folder that lasts as long
// as the test object.
class tst_Toolkit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void textSizes_data();
    void textSizes();
    void invertPixels_data();
    void invertPixels();
    void tintImage_data();
    void tintImage();
    void iconLabelSizes();
    void iconLabelPrefersSvg();
    void iconLabelThemed();
    void missingAssetLogs();
    void svgRasterisedForPixelRatio();
    void buttonIconStyle();
    void checkableButtonIcon();
    void comboBoxMaximumWidth();
    void disabledGradientSlider_data();
    void disabledGradientSlider();
    void transparentCursor();
    void separators();

private:
    // A black glyph w × h (a filled rectangle inset by one pixel) as a PNG.
    QString writePng(const QString& name, int w, int h);

    std::unique_ptr<GuiFixture> _fixture;
    // Holds every image written by the tests. A name used twice is simply overwritten.
    QTemporaryDir _dir;
};

// A failed check here ends the whole run, because every test needs the fixture and the temporary
// folder.
void tst_Toolkit::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_Toolkit");
    QVERIFY(_fixture->ok());
    QVERIFY(_dir.isValid());
}

void tst_Toolkit::cleanupTestCase()
{
    _fixture.reset();
}

// Returns the path without an extension while saving the file with ".png". Callers of setIconLabel
// pass that bare path, and the others append ".png" themselves. For example, w = 30 and h = 20
// give a 28 × 18 black rectangle inside a transparent one-pixel border.
QString tst_Toolkit::writePng(const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The transparent border lets tests expect alpha 0 at the corner pixel.
    QPainter(&image).fillRect(1, 1, w - 2, h - 2, Qt::black);
    const QString path = _dir.filePath(name);
    image.save(path + QStringLiteral(".png"));
    return path;
}

void tst_Toolkit::textSizes_data()
{
    QTest::addColumn<gui::TextSize>("size");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << gui::TextSize::Small << 10 << "10px";
    QTest::newRow("normal") << gui::TextSize::Normal << 12 << "12px";
    QTest::newRow("medium") << gui::TextSize::Medium << 13 << "13px";
    QTest::newRow("large") << gui::TextSize::Large << 14 << "14px";
    QTest::newRow("huge") << gui::TextSize::Huge << 21 << "21px";
}

// gtsn is expected to give the size as a number of pixels, and gts the same number followed by
// "px".
void tst_Toolkit::textSizes()
{
    QFETCH(gui::TextSize, size);
    QFETCH(int, pixels);
    QFETCH(QString, text);
    QCOMPARE(gui::gtsn(size), pixels);
    QCOMPARE(gui::gts(size), text);
}

void tst_Toolkit::invertPixels_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    // Opaque black inverts fully to white.
    QTest::newRow("black") << QImage::Format_ARGB32 << QColor(0, 0, 0) << QColor(255, 255, 255);
    QTest::newRow("white stays") << QImage::Format_ARGB32 << QColor(255, 255, 255) << QColor(255, 255, 255);
    // Only the dark channel flips here: 255 − 100 = 155, while 150 and 200 come back unchanged.
    QTest::newRow("dark channel flips, light ones stay")
        << QImage::Format_ARGB32 << QColor(100, 150, 200) << QColor(155, 150, 200);
    // The alpha of 128 is kept, and the inverted white is scaled by it: 255 × 128 / 255 = 128 for
    // each colour channel.
    QTest::newRow("half-transparent black scales by alpha")
        << QImage::Format_ARGB32 << QColor(0, 0, 0, 128) << QColor(128, 128, 128, 128);
    QTest::newRow("transparent becomes transparent black")
        << QImage::Format_ARGB32 << QColor(255, 255, 255, 0) << QColor(0, 0, 0, 0);
    // The same colour stored premultiplied has to give the same result as the row above, which
    // shows the data is unpremultiplied before inverting.
    QTest::newRow("premultiplied input is unpremultiplied first")
        << QImage::Format_ARGB32_Premultiplied << QColor(0, 0, 0, 128) << QColor(128, 128, 128, 128);
    // RGB888 has no alpha channel: 10 becomes 245 and 20 becomes 235, while 240 stays. The result
    // must still come back as ARGB32.
    QTest::newRow("RGB888 input") << QImage::Format_RGB888 << QColor(10, 20, 240) << QColor(245, 235, 240);
}

void tst_Toolkit::invertPixels()
{
    QFETCH(QImage::Format, format);
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    QImage image(3, 2, format);
    image.fill(in);
    // invertPixels works in place: it returns a reference to the image it was given and converts
    // that image to ARGB32 itself, whatever format it started in.
    QImage& result = gui::invertPixels(image);
    QCOMPARE(&result, &image);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    QCOMPARE(image.pixelColor(2, 1), out);
}

void tst_Toolkit::tintImage_data()
{
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("tint");
    QTest::addColumn<QColor>("out");
    // White takes the tint colour exactly, and black stays black with its alpha of 77 kept. Mid
    // grey scales each tint channel by about 128/255: 200 gives 100, 100 gives 50 and 50 gives 25.
    QTest::newRow("white takes the colour") << QColor(255, 255, 255) << QColor("#0064da") << QColor("#0064da");
    QTest::newRow("black stays black, alpha kept")
        << QColor(0, 0, 0, 77) << QColor("#0064da") << QColor(0, 0, 0, 77);
    QTest::newRow("mid grey halves") << QColor(128, 128, 128) << QColor(200, 100, 50) << QColor(100, 50, 25);
}

void tst_Toolkit::tintImage()
{
    QFETCH(QColor, in);
    QFETCH(QColor, tint);
    QFETCH(QColor, out);
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(in);
    // The in-place overload is used here, and its return value is ignored.
    gui::tintImage(image, tint);
    QCOMPARE(image.pixelColor(1, 1), out);

    // The text colour of the light theme on an inverted (white) glyph.
    _fixture->setDark(false);
    // The file overload needs the real file name, so ".png" is appended to the bare path that
    // writePng returns.
    const QString path = writePng(QStringLiteral("tint"), 4, 4) + QStringLiteral(".png");
    const QImage tinted = gui::tintImage(path, Theme::color(Theme::Text));
    // Black has lightness 0, so tinting it leaves it black whatever the tint colour is.
    QCOMPARE(tinted.pixelColor(2, 2), QColor(0, 0, 0)); // black glyph: lightness 0
    QImage glyph(path);
    // Inverting first turns the black glyph white, so the tint then reproduces the theme's text
    // colour exactly.
    gui::invertPixels(glyph);
    QCOMPARE(gui::tintImage(glyph, Theme::color(Theme::Text)).pixelColor(2, 2), Theme::color(Theme::Text));
}

void tst_Toolkit::iconLabelSizes()
{
    const QString path = writePng(QStringLiteral("wide"), 30, 20);
    QLabel plain;
    gui::setIconLabel(&plain, 15, path, false);
    QCOMPARE(plain.size(), QSize(22, 15));
    // Equal minimum and maximum sizes mean the label is fixed to its icon size.
    QCOMPARE(plain.minimumSize(), plain.maximumSize());

    gui::ClickableLabel clickable;
    gui::setIconLabel(&clickable, 15, path, true);
    QCOMPARE(clickable.size(), QSize(22, 15));
    QTest::mousePress(&clickable, Qt::LeftButton);
    QCOMPARE(clickable.size(), QSize(19, 13));
    QTest::mouseRelease(&clickable, Qt::LeftButton);
    QCOMPARE(clickable.size(), QSize(22, 15));
}

// Here the PNG would give a 22-pixel width, while the 64 × 32 SVG gives 15 × 2 = 30, so a width of
// 30 shows that the SVG was chosen.
void tst_Toolkit::iconLabelPrefersSvg()
{
    // The same name as a 2:1 SVG and a 3:2 PNG: the SVG wins.
    const QString path = writePng(QStringLiteral("both"), 30, 20);
    QFile svg(path + QStringLiteral(".svg"));
    QVERIFY(svg.open(QIODevice::WriteOnly));
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32" viewBox="0 0 64 32">)"
              R"(<rect x="4" y="4" width="56" height="24" fill="black"/></svg>)");
    svg.close();
    QLabel label;
    gui::setIconLabel(&label, 15, path, false);
    QCOMPARE(label.size(), QSize(30, 15));
}

void tst_Toolkit::iconLabelThemed()
{
    const QString path = writePng(QStringLiteral("glyph"), 20, 20);
    // Each pass builds a new label, so the pixmap is made under the theme set just before it.
    for (const bool dark : {false, true}) {
        _fixture->setDark(dark);
        QLabel label;
        gui::setIconLabel(&label, 20, path, true);
        const QImage shown = label.pixmap().toImage();
        // Black glyphs show in the text colour in light mode, white in dark mode.
        const QColor expected = dark ? QColor(Qt::white) : Theme::color(Theme::Text);
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), expected);
        // The corner lies in writePng's transparent border and must stay transparent after
        // theming.
        QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);
    }
    // Later tests expect the light theme.
    _fixture->setDark(false);
}

void tst_Toolkit::missingAssetLogs()
{
    const QString path = _dir.filePath(QStringLiteral("absent"));
    // ignoreMessage must come before the call that warns, and the test fails if this exact warning
    // is never printed.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unable to find asset: %1 (png or svg)").arg(path)));
    gui::ClickableLabel label;
    gui::setIconLabel(&label, 15, path, true);
    // No aspect ratio without an image: the label is square.
    QCOMPARE(label.size(), QSize(15, 15));
    // Without an image nothing is shown. Pressing still shrinks the square label by 2 pixels, from
    // 15 to 13.
    QVERIFY(label.pixmap().isNull());
    QTest::mousePress(&label, Qt::LeftButton);
    QCOMPARE(label.size(), QSize(13, 13));
}

void tst_Toolkit::svgRasterisedForPixelRatio()
{
    const QString path = _dir.filePath(QStringLiteral("square"));
    QFile svg(path + QStringLiteral(".svg"));
    QVERIFY(svg.open(QIODevice::WriteOnly));
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
              R"(<circle cx="24" cy="24" r="20" fill="black"/></svg>)");
    svg.close();
    // The 48 × 48 SVG is requested at height 15, which gives 15 × 15 at ratio 1 and 30 × 30 at
    // ratio 2. The ratio must also be recorded on the image.
    for (const qreal dpr : {1.0, 2.0}) {
        const QImage image = gui::loadImage(path + QStringLiteral(".svg"), 15, dpr);
        QCOMPARE(image.size(), QSize(qRound(15 * dpr), qRound(15 * dpr)));
        QCOMPARE(image.devicePixelRatio(), dpr);
    }
    QLabel label;
    gui::setIconLabel(&label, 15, path, true);
    const QPixmap shown = label.pixmap();
    // setIconLabel renders for the label's own device pixel ratio, so the pixmap's height is 15
    // times that ratio.
    QCOMPARE(shown.height(), qRound(15 * label.devicePixelRatioF()));
    QCOMPARE(shown.devicePixelRatio(), label.devicePixelRatioF());
}

void tst_Toolkit::buttonIconStyle()
{
    QCheckBox box;
    gui::setButtonIconStyle(&box, 40, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                            QStringLiteral("transparent"));
    // A size of 40 with padding 0 gives a fixed 40 × 40 box. The pressed indicator is 40 − 2 = 38
    // pixels wide and is inset by 1 pixel.
    QCOMPARE(box.size(), QSize(40, 40));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    // The pressed indicator shrinks by two pixels and moves in by one.
    QVERIFY(box.styleSheet().contains(QStringLiteral("QCheckBox::indicator:pressed { width: 38px; height: 38px; padding: 1px; }")));

    QPushButton button;
    gui::setButtonIconStyle(&button, 20, QStringLiteral("icon_toggle"), 3, QStringLiteral("red"), QStringLiteral("blue"));
    // The button's size is the icon size plus padding on both sides: 20 + 2 × 3 = 26.
    QCOMPARE(button.size(), QSize(26, 26));
    QVERIFY(button.isFlat());
    // The switch pictures are PNGs; a PNG is taken before an SVG of the same name.
    QVERIFY(box.styleSheet().contains(QStringLiteral("url(:/assets/icon_toggle_filled.png)")));
    QVERIFY(box.styleSheet().contains(QStringLiteral("url(:/assets/icon_toggle.png)")));
}

void tst_Toolkit::checkableButtonIcon()
{
    // A tab button's icon: tinted with the off colour unchecked, the on colour checked.
    QPushButton button;
    button.setCheckable(true);
    // A regular expression is used because the warning contains a path the test does not build
    // itself.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to find asset: .*")));
    gui::setCheckableButtonIconStyle(&button, 20, QStringLiteral("no_such_icon_here"), QStringLiteral("#ff0000"),
                                     QStringLiteral("#0000ff"), 2);
    // With an icon of 20 and padding 2 the button is 24 × 24. Pressing shrinks only the icon, to
    // 18, and releasing restores 20.
    QCOMPARE(button.size(), QSize(24, 24));
    QCOMPARE(button.iconSize(), QSize(20, 20));
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(button.iconSize(), QSize(18, 18));
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(button.iconSize(), QSize(20, 20));

    // A black glyph of ours: off and on pictures in their colours where the glyph is opaque.
    QPushButton tab;
    tab.setCheckable(true);
    gui::setCheckableButtonIconStyle(&tab, 24, QStringLiteral("icon_camera"), QStringLiteral("#ff0000"),
                                     QStringLiteral("#0000ff"), 4);
    // The Off picture must use the first colour (red) and the On picture the second (blue).
    for (const auto& [state, colour] : {std::pair{QIcon::Off, QColor(Qt::red)}, std::pair{QIcon::On, QColor(Qt::blue)}}) {
        const QImage picture = tab.icon().pixmap(QSize(24, 24), tab.devicePixelRatioF(), QIcon::Normal, state).toImage();
        QVERIFY(!picture.isNull());
        int opaque = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixelColor(x, y).alpha() == 255) {
                    ++opaque;
                    QCOMPARE(picture.pixelColor(x, y), colour);
                }
        // Requiring more than ten opaque pixels makes sure the picture actually shows a glyph, so
        // the colour checks above really ran.
        QVERIFY(opaque > 10);
    }
}

void tst_Toolkit::comboBoxMaximumWidth()
{
    QComboBox unlimited;
    const int before = unlimited.maximumWidth();
    // A maximum width of 0 leaves the combo box's default maximum width untouched; 150 sets it.
    gui::setComboBoxStyle(&unlimited, 0);
    QCOMPARE(unlimited.maximumWidth(), before);
    QComboBox limited;
    gui::setComboBoxStyle(&limited, 150);
    QCOMPARE(limited.maximumWidth(), 150);
    // The popup's window must also be made frameless.
    QVERIFY(limited.view()->window()->windowFlags().testFlag(Qt::FramelessWindowHint));
}

void tst_Toolkit::disabledGradientSlider_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QColor>("end");
    // Style 1 selects the heat slider and style 2 the skin slider. The colour in each row is the
    // one expected near the right end of the track.
    QTest::newRow("heat") << 1 << QColor("#F3AE41");
    QTest::newRow("skin") << 2 << QColor("#ff7285");
}

void tst_Toolkit::disabledGradientSlider()
{
    QFETCH(int, style);
    QFETCH(QColor, end);
    QWidget window;
    // The slider is a child of a window, so render() with DrawChildren paints it the way the
    // window would.
    auto* slider = new QSlider(Qt::Horizontal, &window);
    if (style == 1)
        gui::setHeatSliderStyle(slider, QStringLiteral("#ffffff"));
    else
        gui::setSkinSliderStyle(slider, QStringLiteral("#ffffff"));
    slider->setRange(0, 100);
    slider->setValue(0);
    slider->setGeometry(0, 0, 300, 30);

    // Renders the slider into a transparent image and works out where the style puts the handle,
    // using an option filled from the slider's own state. It returns the colour at the handle's
    // centre and the colour 12 pixels in from the right end at y = 15, which is halfway down the
    // 30-pixel height.
    auto sample = [slider](bool enabled) {
        slider->setEnabled(enabled);
        QImage image(slider->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        slider->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->value();
        option.sliderValue = slider->value();
        const QRect handle =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        return std::make_pair(image.pixelColor(handle.center()), image.pixelColor(slider->width() - 12, 15));
    };
    // The value is 0, so the handle sits at the left end, well away from the sampled end of the
    // track.
    const auto [enabledHandle, enabledEnd] = sample(true);
    QCOMPARE(enabledHandle, QColor(Qt::white));
    QCOMPARE(enabledEnd.alpha(), 255);
    // Only red and green are compared, each within a tolerance of 12, so small differences in how
    // the gradient is painted do not fail the test.
    QVERIFY2(qAbs(enabledEnd.red() - end.red()) < 12 && qAbs(enabledEnd.green() - end.green()) < 12,
             qPrintable(enabledEnd.name()));
    const auto [disabledHandle, disabledEnd] = sample(false);
    // When disabled, the handle turns #aaaaaa and the track end drops to alpha 0x66.
    QCOMPARE(disabledHandle, QColor("#aaaaaa"));
    QCOMPARE(disabledEnd.alpha(), 0x66);
}

void tst_Toolkit::transparentCursor()
{
    const QString path = writePng(QStringLiteral("handle"), 10, 8);
    for (const bool dark : {false, true}) {
        _fixture->setDark(dark);
        // For the 10 × 8 image the hot spot is expected at its centre, (5, 4). An opacity of 0.2
        // gives alpha 0.2 × 255 = 51 inside the glyph, and the glyph is black in the light theme
        // and white (red 255) in the dark one.
        const QCursor cursor = gui::makeTransparentCursor(path + QStringLiteral(".png"), 0.2f);
        QCOMPARE(cursor.hotSpot(), QPoint(5, 4));
        const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor inside = image.pixelColor(5, 4);
        QCOMPARE(inside.alpha(), 51);
        QCOMPARE(inside.red(), dark ? 255 : 0);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // transparent stays transparent
    }
    _fixture->setDark(false);
}

void tst_Toolkit::separators()
{
    // Both separators come back without a parent, so the test owns them and unique_ptr deletes
    // them.
    std::unique_ptr<QFrame> horizontal(gui::getHorizontalSeparator());
    std::unique_ptr<QFrame> vertical(gui::getVerticalSeparator());
    QVERIFY(!horizontal->parent());
    QCOMPARE(horizontal->maximumHeight(), 1);
    QCOMPARE(vertical->maximumWidth(), 1);
    // The stylesheet must use the theme's separator colour, read at the time of the check.
    QCOMPARE(horizontal->styleSheet(), QStringLiteral("background: %1;").arg(Theme::colorStr(Theme::Separator)));
}

QTEST_APPLESS_MAIN(tst_Toolkit)
#include "tst_Toolkit.moc"
