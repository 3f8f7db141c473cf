#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

#include <optional>

class QAction;
class QMenu;

// The tray icon and its menu (Open, Quit and the application's title). Lives
// on the GUI thread.
class Tray final : public QObject {
    Q_OBJECT
public:
    // A focus change this soon after the menu closed is still the menu's.
    Tray(int menuFocusMs, QObject* parent);
    ~Tray() override;

    void hide();
    // Where a pop-up of w's size goes: below the icon, pushed inside the
    // screen; without an icon rectangle at the pointer of the last click on
    // the icon, or where no click is known (or on Wayland, whose compositor
    // places windows itself) at the top right of the screen under the
    // cursor; without a tray in its middle (Theme::placePopup).
    QRect placingArea(QWidget* w) const;
    // The menu is open or has just closed: its window takes the focus, which
    // is no activation of the application.
    bool menuTookFocus() const;

signals:
    void openRequested();
    void quitRequested();
    // The icon was clicked (not for its menu).
    void clicked();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QMap<QString, QAction*> _actions;
    QSystemTrayIcon* _icon = nullptr;
    QPointer<QMenu> _menu;
    QElapsedTimer _menuClosed;
    // The pointer at the last activation of the icon.
    std::optional<QPoint> _clickedAt;
    int _menuFocusMs = 0;
};
