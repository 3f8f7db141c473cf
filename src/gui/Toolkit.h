#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The look of the main window's and the wizard's widgets: text sizes, style
// sheets from the themed colours, icons recoloured for the theme. Nothing here
// keeps state; a style is built when applied, so a widget styled before a
// change of appearance keeps its colours (the window is rebuilt instead).
namespace gui {

enum class TextSize : int {
    Small = 8,
    Normal = 9,
    Medium = 10,
    Large = 11,
    Huge = 16,
};

// The design's sizes are one pixel per point: the code × 1.35, truncated.
int gtsn(const TextSize& size);
// The size for a style sheet, in pixels ("12px"), so text fits the fixed
// window whatever the screen's dpi.
QString gts(const TextSize& size);

// Slider styles also install the application as the slider's event filter,
// which turns wheel events over sliders into page scrolling.
void setSliderStyle(QWidget* w, QString fill, QString groove, QString handle);
void setMiniSliderStyle(QWidget* w, QString fill, QString groove, QString handle);
void setHeatSliderStyle(QWidget* w, QString handle);
void setSkinSliderStyle(QWidget* w, QString handle);
// maxWidth <= 0 sets no maximum width.
void setComboBoxStyle(QWidget* w, int maxWidth);
void setTextButtonStyle(QWidget* w, QString fontSize, QString color, QString fontWeight, QString padding,
                        QString background, QString border, bool link);
// A switch or icon check box: ":/assets/<name>_filled" checked, ":/assets/<name>"
// unchecked (.png preferred over .svg), and their "_disabled" pictures when it
// is disabled; the widget becomes (size + 2 × padding) square.
void setButtonIconStyle(QWidget* w, int size, QString name, int padding, QString borderColor, QString background);
// Tab and tool buttons: the themed icon tinted offColor when off, onColor when on.
void setCheckableButtonIconStyle(QPushButton* b, int size, QString name, QString offColor, QString onColor,
                                 int padding);
void setColorButtonStyle(QPushButton* b, int size, QString name, QString offColor, QString onColor,
                         QString background, int padding, QString border);
// The read-only look of titles and value labels (QTextEdit, QLineEdit, QLabel).
void setTextEditTitleStyle(QWidget* w, QString color, QString fontSize, QString fontWeight, QString border,
                           QString background);

// Black and white both become white, in place (32-bit ARGB, not premultiplied):
// each colour channel becomes alpha × max(c, 255 − c) / 255.
QImage& invertPixels(QImage& image);
// Each pixel becomes color scaled by the pixel's HSL lightness, alpha kept.
QImage& tintImage(QImage& image, const QColor& color);
QImage tintImage(const QString& path, const QColor& color);

// An icon height pixels high, width by the image's aspect ratio: path + ".svg"
// or else path + ".png". A themed icon is a black glyph, inverted and, in light
// mode, tinted with the Text colour. SVGs are rasterised for the screen's pixel
// ratio. A ClickableLabel shrinks by 2 pixels while pressed.
void setIconLabel(QLabel* label, int height, QString path, bool themed);
// The image at path with its alpha scaled by opacity (colours inverted in dark
// mode), hot spot at the centre.
QCursor makeTransparentCursor(const QString& path, float opacity);

QFrame* getHorizontalSeparator();
QFrame* getVerticalSeparator();

// Raises the application's visible windows and activates the one with this id
// (or the first), best effort: window managers may refuse focus stealing.
void forceWindowToBeInFront(long long windowId);

// The image at path (an SVG rasterised height × devicePixelRatio pixels high,
// with that ratio set); null when it cannot be read.
QImage loadImage(const QString& path, int height, qreal devicePixelRatio);

} // namespace gui
