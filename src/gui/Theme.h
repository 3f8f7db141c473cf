#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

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

    struct ScreenArea {
        QRect geometry; // the whole screen
        QRect available; // less the panels
    };
    // What is known of the tray when the pop-up is placed.
    struct PopupAnchor {
        bool trayAvailable = true;
        // Empty where the tray host tells none.
        QRect iconGeometry;
        // The pointer at the last click on the icon: the icon is there. Only
        // where windows place themselves (not on native Wayland).
        std::optional<QPoint> clickedAt;
        // The pointer now.
        QPoint cursor;
    };
    // The whole decision: the icon when its rectangle is known, else the
    // click, as if the icon were the pixel under the pointer, else the top
    // right corner; on the screen holding that point (screens lists the
    // primary first, taken when none does), inside its available area. A
    // null rectangle without screens.
    static QRect placePopup(const PopupAnchor& anchor, const QSize& size, const QList<ScreenArea>& screens);
};
