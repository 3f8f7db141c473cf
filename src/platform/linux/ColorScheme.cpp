#include "platform/linux/ColorScheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace platform::lnx {

namespace {
bool paletteIsDark()
{
    if (!qGuiApp)
        return false;
    const QPalette pal = QGuiApplication::palette();
    return pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
}
} // namespace

ColorScheme::ColorScheme()
    : _dark(paletteIsDark())
{
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

bool ColorScheme::isDark() const
{
    return _dark;
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return false;
}

void ColorScheme::refresh()
{
    const bool dark = paletteIsDark();
    if (dark == _dark)
        return;
    _dark = dark;
    emit darkChanged(dark);
}

} // namespace platform::lnx
