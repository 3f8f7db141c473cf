#include "app/PopupFocus.h"

#include "gui/Dialogs.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

PopupFocus::PopupFocus(int clickAfterHideMs, int rebuildSettleMs, QObject* parent)
    : QObject(parent)
    , _clickAfterHideMs(clickAfterHideMs)
    , _rebuildSettleMs(rebuildSettleMs)
{
    _lookAgain.setSingleShot(true);
    connect(&_lookAgain, &QTimer::timeout, this, [this] {
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            hideWindow();
    });
}

void PopupFocus::setWindow(QWidget* window, bool rebuiltWhileShown)
{
    _window = window;
    if (rebuiltWhileShown)
        _rebuilt.start();
}

void PopupFocus::applicationDeactivated()
{
    // The focus goes from a rebuilt window to its successor in steps (the
    // old one goes, the window manager maps and focuses the new one), and a
    // loaded window manager may take longer than Qt waits between them: look
    // again once the hand-over had its time.
    if (_rebuilt.isValid() && _rebuilt.elapsed() < _rebuildSettleMs) {
        _lookAgain.start(int(_rebuildSettleMs - _rebuilt.elapsed()));
        return;
    }
    hideWindow();
}

bool PopupFocus::clickFollowsHide()
{
    const bool follows = _hidden.isValid() && _hidden.elapsed() < _clickAfterHideMs;
    _hidden.invalidate();
    return follows;
}

void PopupFocus::hideWindow()
{
    // Without a tray the window is the only way back in: keep it. A dialog
    // of the window keeps it too: alone on screen the dialog would belong to
    // nothing the user can see.
    if (!_window || !_window->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable() || Dialogs::openCount() > 0)
        return;
    _window->hide();
    _hidden.start();
}
