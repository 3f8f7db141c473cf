#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

// The themed colours every widget style reads (a light and a dark column per
// role), whether the dark column applies, the main font, and where the pop-up
// window goes. The dark state is written on the GUI thread only (App follows
// the system colour scheme); the colour queries may be read from any thread.
class Theme final {
public:
    // Themed colour roles of the widget styles.
    enum UIElement {
        WindowBackground,
        PopupBackground,
        PanelBackground,
        PopupBorder,
        Separator,
        Text,
        InputText,
        SliderFill,
        SliderGroove,
        SliderHandle,
        ToolIcon,
        Accent,
        ButtonBackground,
        ButtonText,
        UpdateButtonBackground,
        UpdateButtonText,
    };

    Theme() = delete;

    // The given column of the table; "" for an unknown role.
    static QString colorStr(UIElement e, bool dark);
    // The column of the current mode.
    static QString colorStr(UIElement e);
    // Eight-digit texts give the alpha first; an unknown role gives an invalid colour.
    static QColor color(UIElement e);

    static bool isDark();
    // Returns whether the mode changed.
    static bool setDark(bool dark);

    static QFont mainFont();

    // Where a pop-up of the given size goes: hanging below the tray icon,
    // pushed inside the available area. StatusNotifier hosts tell no icon
    // geometry: an empty one means the top-right corner of the available area
    // (the caller passes that of the screen under the cursor); without any
    // tray the pop-up is the only way in and sits in the middle of it. All
    // rectangles are inclusive, as QRect's.
    static QRect placePopup(const QRect& iconGeometry, const QSize& size, const QRect& available,
                            bool trayAvailable = true);
};
