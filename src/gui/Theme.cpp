/*
 * Keeps a table of light and dark colour strings per UI role, with one process-wide atomic flag
 * choosing the column. colorStr looks up a role, color parses the string into a QColor, and
 * setDark reports whether the flag actually flipped. The anchor-based placePopup reduces what is
 * known of the tray to an icon rectangle and a point, picks the screen holding that point, then
 * hands off to the rectangle-based placePopup, which positions the pop-up and pushes it inside the
 * available area.
 */
#include "gui/Theme.h"

#include <QApplication>
#include <QMap>
#include <QPair>

#include <atomic>

namespace {

// Relaxed ordering suffices because only the flag itself is shared; no other data is published
// through it.
std::atomic<bool> g_dark{false};

// Light, dark.
const QMap<Theme::UIElement, QPair<QString, QString>> _uiColors = {
    {Theme::WindowBackground, {"#ffffff", "#2d2d2f"}},
    {Theme::PopupBackground, {"#e0ffffff", "#e02d2d2f"}},
    {Theme::PanelBackground, {"#ececed", "#2e2e30"}},
    {Theme::PopupBorder, {"#e0ececed", "#e02e2e30"}},
    {Theme::Separator, {"#d0d0d0", "#222222"}},
    {Theme::Text, {"#474749", "#ffffff"}},
    {Theme::InputText, {"#474749", "#474749"}},
    {Theme::SliderFill, {"#d8d8d8", "#d0d0d0"}},
    {Theme::SliderGroove, {"#8d8d8d", "#8d8d8d"}},
    {Theme::SliderHandle, {"#ffffff", "#ffffff"}},
    {Theme::ToolIcon, {"#474749", "#cbcbcb"}},
    {Theme::Accent, {"#0064da", "#0064da"}},
    {Theme::ButtonBackground, {"#d8d8d8", "#2e2e30"}},
    {Theme::ButtonText, {"#474749", "#ffffff"}},
    {Theme::UpdateButtonBackground, {"#d8d8d8", "#8d8d8d"}},
    {Theme::UpdateButtonText, {"#474749", "#ffffff"}},
};

} // namespace

QString Theme::colorStr(UIElement e, bool dark)
{
    const auto it = _uiColors.constFind(e);
    if (it == _uiColors.constEnd())
        return {};
    return dark ? it->second : it->first;
}

QString Theme::colorStr(UIElement e)
{
    return colorStr(e, isDark());
}

QColor Theme::color(UIElement e)
{
    return QColor::fromString(colorStr(e));
}

bool Theme::isDark()
{
    return g_dark.load(std::memory_order_relaxed);
}

bool Theme::setDark(bool dark)
{
    // exchange returns the previous value, so setting the mode it already has returns false.
    return g_dark.exchange(dark, std::memory_order_relaxed) != dark;
}

QFont Theme::mainFont()
{
    return QApplication::font();
}

QRect Theme::placePopup(const QRect& iconGeometry, const QSize& size, const QRect& available,
                        bool trayAvailable)
{
    QRect r(QPoint(), size);
    if (!trayAvailable)
        r.moveCenter(available.center());
    else if (iconGeometry.isEmpty())
        r.moveTopLeft(QPoint(available.right(), available.top()));
    else
        r.moveTopLeft(QPoint(iconGeometry.left(), iconGeometry.bottom()));
    // Right is clamped before left and bottom before top, so a pop-up larger than the area ends up
    // aligned to the area's left and top edges.
    if (r.right() > available.right())
        r.moveLeft(r.left() - (r.right() - available.right()));
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.bottom() > available.bottom())
        r.moveTop(r.top() - (r.bottom() - available.bottom()));
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

QRect Theme::placePopup(const PopupAnchor& anchor, const QSize& size, const QList<ScreenArea>& screens)
{
    if (screens.isEmpty())
        return {};
    QRect icon;
    QPoint at = anchor.cursor;
    // A known icon rectangle beats a remembered click, and both are used only while a tray exists;
    // otherwise the point stays the current cursor and the icon rectangle stays empty.
    if (anchor.trayAvailable && !anchor.iconGeometry.isEmpty()) {
        icon = anchor.iconGeometry;
        at = icon.center();
    } else if (anchor.trayAvailable && anchor.clickedAt) {
        at = *anchor.clickedAt;
        // A 1×1 rectangle at the click makes the pop-up hang just below the clicked pixel.
        icon = QRect(at, QSize(1, 1));
    }
    // The first screen is the fallback when no screen's full geometry holds the point.
    const ScreenArea* screen = &screens.first();
    for (const ScreenArea& s : screens) {
        if (s.geometry.contains(at)) {
            screen = &s;
            break;
        }
    }
    // The screen's available area, not its whole geometry, bounds the pop-up, so panels are never
    // covered.
    return placePopup(icon, size, screen->available, anchor.trayAvailable);
}
