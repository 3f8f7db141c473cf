/*
 * Styles Qt widgets through style sheets filled with Theme colours and fixed pixel sizes, loads
 * and recolours icon images, and offers separators and a window-raising helper. Plain and mini
 * sliders share one sheet template differing only in sizes, while heat and skin sliders paint a
 * five-stop gradient groove. Icon buttons load an asset, run it through invertPixels and then
 * tintImage to get off and on pixmaps, and shrink their icon while pressed. Colours are read from
 * Theme at call time and baked into the sheet, so a styled widget keeps the mode that was current
 * then until it is styled again.
 */
#include "gui/Toolkit.h"

#include "gui/ClickableLabel.h"
#include "gui/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>

namespace gui {

namespace {

bool darkMode()
{
    return Theme::isDark();
}

QFont mainFont()
{
    return Theme::mainFont();
}

// Returns "#AARRGGBB"; the slider sheets use alpha 100 for the disabled groove and fill.
QString withAlpha(const QString& color, int alpha)
{
    QColor c = QColor::fromString(color);
    c.setAlpha(alpha);
    return c.name(QColor::HexArgb);
}

QString darkened(const QString& color)
{
    const QColor c = QColor::fromString(color);
    // Each colour channel is scaled to 75% and truncated while alpha is kept: "#ffffff" becomes
    // "#ffbfbfbf".
    return QColor(int(c.red() * 0.75), int(c.green() * 0.75), int(c.blue() * 0.75), c.alpha()).name(QColor::HexArgb);
}

void installWheelForwarding(QWidget* w)
{
    // Only sliders get the application object as event filter, and only once an application
    // instance exists; other widgets are left untouched.
    if (qobject_cast<QSlider*>(w) && QCoreApplication::instance())
        w->installEventFilter(QCoreApplication::instance());
}

QString sliderSheet(const QString& fill, const QString& groove, const QString& handle, int grooveHeight, int radius,
                    int handleWidth, int sliderHeight)
{
    // Placeholders: %1 fill (the part left of the handle), %2 groove, %3 handle, %4 groove height,
    // %5 radius, %6 handle width, and %7–%9 the faded groove, darkened handle and faded fill used
    // when disabled; each arg call fills the lowest remaining numbers in order.
    return QStringLiteral(
               "QSlider::groove { border: 0px; height: %4px; background: %2; padding: 0px; margin: 0px; border-radius: %5px; }"
               "QSlider::groove:!enabled { background: %7; }"
               "QSlider::handle { background: %3; border: 1px solid %3; width: %6px; height: %4px; border-radius: %5px;"
               " margin: 0px 0px; padding: 0px 0px; }"
               "QSlider::handle:!enabled { background: %8; border-color: %8; }"
               "QSlider::sub-page { background: %1; border-top-left-radius: %5px; border-bottom-left-radius: %5px; }"
               "QSlider::sub-page:!enabled { background: %9; }")
               .arg(fill, groove, handle)
               .arg(grooveHeight)
               .arg(radius)
               .arg(handleWidth)
               .arg(withAlpha(groove, 100), darkened(handle), withAlpha(fill, 100))
        + QStringLiteral("QSlider { height: %1px; }").arg(sliderHeight);
}

QString gradient(const QStringList& stops)
{
    // Five evenly spaced horizontal stops; a list shorter than five yields empty strings for the
    // missing stops.
    return QStringLiteral("qlineargradient(x1: 0, y1: 0.5, x2: 1, y2: 0.5, stop: 0 %1, stop: 0.25 %2, stop: 0.5 %3,"
                          " stop: 0.75 %4, stop: 1 %5)")
        .arg(stops.value(0), stops.value(1), stops.value(2), stops.value(3), stops.value(4));
}

void setGradientSliderStyle(QWidget* w, const QString& handle, const QStringList& stops, const QStringList& disabledStops)
{
    installWheelForwarding(w);
    // The sub-page is transparent so the gradient shows along the whole groove; a disabled handle
    // is a fixed grey whatever the handle colour.
    w->setStyleSheet(
        QStringLiteral(
            "QSlider::groove { border: 0px; height: 20px; background: %1; padding: 0px; margin: 0px; border-radius: 10px; }"
            "QSlider::groove:!enabled { background: %2; }"
            "QSlider::handle { background: %3; border: 1px solid %3; width: 18px; height: 20px; border-radius: 10px;"
            " margin: 0px 0px; padding: 0px 0px; }"
            "QSlider::handle:!enabled { background: #aaaaaa; border-color: #aaaaaa; }"
            "QSlider::sub-page { background: transparent; }"
            "QSlider { height: 30px; }")
            .arg(gradient(stops), gradient(disabledStops), handle));
}

// ":/assets/<name>.png" when it exists, else the .svg.
QString pngOrSvg(const QString& name)
{
    const QString png = QStringLiteral(":/assets/%1.png").arg(name);
    // The PNG wins when both exist; when neither exists the SVG path is still returned, and
    // callers may test it with QFile::exists.
    return QFile::exists(png) ? png : QStringLiteral(":/assets/%1.svg").arg(name);
}

void setThemedButtonIcon(QPushButton* b, int size, const QString& name, const QString& offColor,
                         const QString& onColor)
{
    const qreal dpr = b->devicePixelRatioF();
    // PNG first, then SVG; only an SVG is rendered at size logical pixels times the device pixel
    // ratio.
    QImage image = loadImage(QStringLiteral(":/assets/%1.png").arg(name), size, dpr);
    if (image.isNull())
        image = loadImage(QStringLiteral(":/assets/%1.svg").arg(name), size, dpr);
    if (image.isNull())
        qWarning().noquote() << "Unable to find asset:" << QStringLiteral(":/assets/") + name << "(png or svg)";
    // Inverting first turns both dark and light strokes bright, so the lightness-based tint below
    // renders them near the full target colour.
    invertPixels(image);
    // Separate copies let the off and on tints each start from the same inverted image.
    QImage off = image.copy();
    QImage on = image.copy();
    tintImage(off, QColor::fromString(offColor));
    tintImage(on, QColor::fromString(onColor));

    QIcon icon;
    // Off is shown unchecked and On checked, in the Normal mode only.
    icon.addPixmap(QPixmap::fromImage(off), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(on), QIcon::Normal, QIcon::On);
    b->setIcon(icon);
}

void finishIconButton(QPushButton* b, int size, int padding)
{
    // Padding is added on both sides: size 20 with padding 4 gives a 28×28 button.
    b->setFixedSize(size + 2 * padding, size + 2 * padding);
    b->setIconSize(QSize(size, size));
    // While pressed the icon is 2 px smaller, giving a push-in effect; release restores it.
    QObject::connect(b, &QPushButton::pressed, b, [b, size] { b->setIconSize(QSize(size - 2, size - 2)); });
    QObject::connect(b, &QPushButton::released, b, [b, size] { b->setIconSize(QSize(size, size)); });
}

} // namespace

int gtsn(const TextSize& size)
{
    // The enum's value is scaled by 1.35 and truncated, e.g. an enum value of 10 gives 13.
    return int(static_cast<int>(size) * 1.35);
}

QString gts(const TextSize& size)
{
    return QStringLiteral("%1px").arg(gtsn(size));
}

void setSliderStyle(QWidget* w, QString fill, QString groove, QString handle)
{
    installWheelForwarding(w);
    // Full size: groove 20, radius 10, handle 18, widget 30; the mini variant below uses 13, 6, 11
    // and 18.
    w->setStyleSheet(sliderSheet(fill, groove, handle, 20, 10, 18, 30));
}

void setMiniSliderStyle(QWidget* w, QString fill, QString groove, QString handle)
{
    installWheelForwarding(w);
    w->setStyleSheet(sliderSheet(fill, groove, handle, 13, 6, 11, 18));
}

void setHeatSliderStyle(QWidget* w, QString handle)
{
    // The disabled stops are the same colours at alpha 0x66.
    setGradientSliderStyle(w, handle, {"#4B90F3", "#B3C6A9", "#FAE04E", "#F8CD49", "#F3AE41"},
                           {"#664B90F3", "#66B3C6A9", "#66FAE04E", "#66F8CD49", "#66F3AE41"});
}

void setSkinSliderStyle(QWidget* w, QString handle)
{
    setGradientSliderStyle(w, handle, {"#ffee8c00", "#ffff7f00", "#ffff9800", "#ffff745f", "#ffff7285"},
                           {"#66ee8c00", "#66ff7f00", "#66ff9800", "#66ff745f", "#66ff7285"});
}

void setComboBoxStyle(QWidget* w, int maxWidth)
{
    const QString text = Theme::colorStr(Theme::Text);
    w->setStyleSheet(
        QStringLiteral("QListView { margin-left: 10px; margin-top: 20px; background: %1; color: %2;"
                       " border: 1px solid %2; border-radius: 5px; padding: 3px 3px 3px 3px; }"
                       "QComboBox { margin-left: 3px; margin-right: 3px; font-size: %3; font-weight: 500;"
                       " combobox-popup: 0; background: transparent; color: %2; padding: 3px 3px 3px 3px;"
                       " min-width: 100px; }"
                       "QComboBox:!enabled { background: gray; }")
            .arg(Theme::colorStr(Theme::PanelBackground), text, gts(TextSize::Normal)));
    w->setFont(mainFont());
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QWidget* popup = combo->view()->window();
        // The combo's drop-down window becomes a frameless popup with a translucent background, so
        // only what the list view's sheet paints shows.
        popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        popup->setAttribute(Qt::WA_TranslucentBackground);
        // A maxWidth of zero or less leaves the combo's width limit alone.
        if (maxWidth > 0)
            combo->setMaximumWidth(maxWidth);
    }
}

void setTextButtonStyle(QWidget* w, QString fontSize, QString color, QString fontWeight, QString padding,
                        QString background, QString border, bool link)
{
    // The pressed text colour is a fixed blue in both modes.
    w->setStyleSheet(QStringLiteral("QPushButton { font-size: %1; background: %2; color: %3; border: 1px solid %4;"
                                    " border-radius: 10px; font-weight: %5; padding: %6; }"
                                    "QPushButton:pressed { color: #2B74D6; }")
                         .arg(fontSize, background, color, border, fontWeight, padding));
    QFont font = mainFont();
    if (link) {
        font.setUnderline(true);
        w->setCursor(Qt::PointingHandCursor);
    }
    w->setFont(font);
}

void setButtonIconStyle(QWidget* w, int size, QString name, int padding, QString borderColor, QString background)
{
    // Asset names: "<name>_filled" when checked and "<name>" when unchecked, with
    // "_filled_disabled" and "_disabled" variants for the disabled state.
    const QString checked = pngOrSvg(name + QStringLiteral("_filled"));
    const QString unchecked = pngOrSvg(name);
    // Disabled, a switch keeps its position, faded: on must not look off.
    const QString checkedDisabled = pngOrSvg(name + QStringLiteral("_filled_disabled"));
    const QString uncheckedDisabled = pngOrSvg(name + QStringLiteral("_disabled"));
    // Faded images are used only when both disabled variants exist; otherwise disabled switches
    // reuse the enabled images.
    const bool fades = QFile::exists(checkedDisabled) && QFile::exists(uncheckedDisabled);
    w->setFixedSize(size + 2 * padding, size + 2 * padding);
    // Pressed shrinks the box by 2 and adds 1 to the padding, so size + 2·padding stays the same:
    // 20 and 4 give 28, and 18 and 5 give 28 too. The sheet covers both QCheckBox and QPushButton,
    // so either can be passed.
    w->setStyleSheet(
        QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; padding: %2px; }"
                       "QCheckBox::indicator:checked { image: url(%3); }"
                       "QCheckBox::indicator:unchecked { image: url(%4); }"
                       "QCheckBox::indicator:checked:!enabled { image: url(%9); }"
                       "QCheckBox::indicator:unchecked:!enabled { image: url(%10); }"
                       "QCheckBox::indicator:pressed { width: %5px; height: %5px; padding: %6px; }"
                       "QPushButton { width: %1px; height: %1px; image: url(); border: 1px solid %7; padding: %2px;"
                       " background: %8; border-radius: 4px; }"
                       "QPushButton:pressed { width: %5px; height: %5px; padding: %6px; }")
            .arg(size)
            .arg(padding)
            .arg(checked, unchecked)
            .arg(size - 2)
            .arg(padding + 1)
            .arg(borderColor, background)
            .arg(fades ? checkedDisabled : checked, fades ? uncheckedDisabled : unchecked));
    if (auto* button = qobject_cast<QPushButton*>(w))
        button->setFlat(true);
}

void setCheckableButtonIconStyle(QPushButton* b, int size, QString name, QString offColor, QString onColor,
                                 int padding)
{
    setThemedButtonIcon(b, size, name, offColor, onColor);
    // Pressed padding grows by 1 while finishIconButton shrinks the icon by 2 and fixes the button
    // size, so the press changes only the icon.
    b->setStyleSheet(QStringLiteral("QPushButton { padding: %1px; border: 1px solid transparent; }"
                                    "QPushButton:pressed { padding: %2px; }")
                         .arg(padding)
                         .arg(padding + 1));
    finishIconButton(b, size, padding);
}

void setColorButtonStyle(QPushButton* b, int size, QString name, QString offColor, QString onColor,
                         QString background, int padding, QString border)
{
    setThemedButtonIcon(b, size, name, offColor, onColor);
    b->setStyleSheet(QStringLiteral("QPushButton { padding: %1px; border: 1px solid %3; border-radius: 4px;"
                                    " background: %4; }"
                                    "QPushButton:pressed { padding: %2px; }")
                         .arg(padding)
                         .arg(padding + 1)
                         .arg(border, background));
    finishIconButton(b, size, padding);
}

void setTextEditTitleStyle(QWidget* w, QString color, QString fontSize, QString fontWeight, QString border,
                           QString background)
{
    // Text edits become inert labels: no selection or clicks, no vertical scroll bar, read-only;
    // line edits only become read-only.
    if (auto* edit = qobject_cast<QTextEdit*>(w)) {
        edit->setTextInteractionFlags(Qt::NoTextInteraction);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setReadOnly(true);
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setReadOnly(true);
    }
    // Vertically the widget never grows past its size hint.
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    w->setStyleSheet(QStringLiteral("QTextEdit, QLineEdit, QLabel { padding: 1px; font-size: %1; background: %2;"
                                    " color: %3; border: %4; border-radius: 5px; font-weight: %5; }")
                         .arg(fontSize, background, color, border, fontWeight));
    w->setFont(mainFont());
}

QImage& invertPixels(QImage& image)
{
    // A null image is returned unchanged; any other format is converted to non-premultiplied
    // ARGB32, which the QRgb scan-line loop relies on.
    if (image.isNull())
        return image;
    if (image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // Each channel moves to whichever of c and 255−c is larger, then is scaled by alpha:
            // opaque 0 or 255 gives 255, 128 stays 128, and a fully transparent pixel becomes 0.
            auto flip = [a](int c) { return a * qMax(c, 255 - c) / 255; };
            line[x] = qRgba(flip(qRed(p)), flip(qGreen(p)), flip(qBlue(p)), a);
        }
    }
    return image;
}

QImage& tintImage(QImage& image, const QColor& color)
{
    if (image.isNull())
        return image;
    if (image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const int r = color.red();
    const int g = color.green();
    const int b = color.blue();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // QColor(p) ignores alpha, and the HSL lightness from 0 to 1 scales the target:
            // lightness 0.5 with #0064da gives (0, 50, 109), alpha kept.
            const float l = QColor(p).lightnessF();
            line[x] = qRgba(int(r * l), int(g * l), int(b * l), qAlpha(p));
        }
    }
    return image;
}

QImage tintImage(const QString& path, const QColor& color)
{
    // A path that fails to load gives a null image, which is returned unchanged.
    QImage image(path);
    return tintImage(image, color);
}

QImage loadImage(const QString& path, int height, qreal devicePixelRatio)
{
    QImageReader reader(path);
    // Only SVG sources are scaled by the reader; raster images are read at their own size with no
    // device pixel ratio set.
    const bool vector = reader.format() == "svg" || reader.format() == "svgz";
    if (vector && height > 0) {
        const QSize intrinsic = reader.size();
        if (intrinsic.isValid() && intrinsic.height() > 0) {
            const qreal pixels = height * devicePixelRatio;
            // Width keeps the aspect ratio: an intrinsic 24×16 SVG at height 20 and ratio 2 is
            // rendered 60×40 and, tagged with ratio 2, shows as 30×20.
            reader.setScaledSize(
                QSize(qMax(1, qRound(intrinsic.width() * pixels / intrinsic.height())), qMax(1, qRound(pixels))));
        }
    }
    QImage image = reader.read();
    if (vector && !image.isNull())
        image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void setIconLabel(QLabel* label, int height, QString path, bool themed)
{
    QString file = path;
    // Unlike pngOrSvg, SVG is preferred here; with neither file the bare path is loaded.
    if (QFile::exists(path + QStringLiteral(".svg")))
        file = path + QStringLiteral(".svg");
    else if (QFile::exists(path + QStringLiteral(".png")))
        file = path + QStringLiteral(".png");
    else
        qWarning().noquote() << "Unable to find asset:" << path << "(png or svg)";

    QImage image = loadImage(file, height, label->devicePixelRatioF());
    if (themed && !image.isNull()) {
        invertPixels(image);
        // In dark mode the inverted image is shown as is; in light mode it is tinted with the text
        // colour.
        if (!darkMode())
            tintImage(image, Theme::color(Theme::Text));
    }
    label->setScaledContents(true);
    label->setPixmap(QPixmap::fromImage(image));
    // An image that failed to load has no aspect ratio: keep the label square.
    const float ratio = image.isNull() ? 1.0f : float(image.width()) / float(image.height());
    // The label's width follows the image's aspect ratio: a 60×40 image at height 20 gives 30×20.
    label->setFixedSize(int(height * ratio), height);

    if (auto* clickable = qobject_cast<ClickableLabel*>(label)) {
        // Pressing shrinks a clickable label by 2 px and pads it by 1; releasing restores both.
        QObject::connect(clickable, &ClickableLabel::pressed, clickable, [clickable, height, ratio] {
            clickable->setFixedSize(int((height - 2) * ratio), height - 2);
            clickable->setStyleSheet(QStringLiteral("QLabel { padding: 1px; }"));
        });
        QObject::connect(clickable, &ClickableLabel::released, clickable, [clickable, height, ratio] {
            clickable->setFixedSize(int(height * ratio), height);
            clickable->setStyleSheet(QStringLiteral("QLabel { padding: 0px; }"));
        });
    }
}

QCursor makeTransparentCursor(const QString& path, float opacity)
{
    QImage image(path);
    if (!image.isNull()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        QImage mask(image.size(), QImage::Format_Alpha8);
        // Opacity 0..1 becomes one alpha value for the whole mask, e.g. 0.5 gives 127.
        mask.fill(int(opacity * 255));
        image.setAlphaChannel(mask);
        if (darkMode()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            // Only the colour channels are inverted in dark mode; alpha is kept.
            image.invertPixels(QImage::InvertRgb);
        }
    }
    if (image.isNull())
        return QCursor();
    const QPixmap pixmap = QPixmap::fromImage(image);
    // The hot spot is the image centre; an image that fails to load gives a default QCursor.
    return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
}

namespace {

QFrame* separator(bool horizontal)
{
    // The frame has no parent, so whoever inserts it into a layout or widget takes ownership.
    auto* frame = new QFrame;
    frame->setStyleSheet(QStringLiteral("background: ") + Theme::colorStr(Theme::Separator) + QStringLiteral(";"));
    if (horizontal)
        frame->setFixedHeight(1);
    else
        frame->setFixedWidth(1);
    frame->setContentsMargins(0, 0, 0, 0);
    return frame;
}

} // namespace

QFrame* getHorizontalSeparator()
{
    return separator(true);
}

QFrame* getVerticalSeparator()
{
    return separator(false);
}

void forceWindowToBeInFront(long long windowId)
{
    QWidget* first = nullptr;
    QWidget* named = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Hidden windows and popups are skipped; every other visible top-level window is raised.
        if (!w->isVisible() || w->windowType() == Qt::Popup)
            continue;
        w->raise();
        if (!first)
            first = w;
        // Matching uses the native window id; when none matches, the first visible non-popup
        // window is activated, and with no such window nothing is.
        if (static_cast<long long>(w->winId()) == windowId)
            named = w;
    }
    if (QWidget* target = named ? named : first)
        target->activateWindow();
}

} // namespace gui
