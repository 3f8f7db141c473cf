#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// The pop-up hides when the application loses activation, as a menu does,
// unless it is the only way back in (no tray) or a dialog of it waits for an
// answer. Lives on the GUI thread.
class PopupFocus final : public QObject {
    Q_OBJECT
public:
    // clickAfterHideMs: a tray click this soon after a hide is the click that
    // caused it. rebuildSettleMs: how long a window rebuilt while shown may
    // take to get the focus.
    PopupFocus(int clickAfterHideMs, int rebuildSettleMs, QObject* parent);

    // The window shown for the application from now on.
    void setWindow(QWidget* window, bool rebuiltWhileShown);
    void applicationDeactivated();
    // Whether a tray click now is the one that took the activation and hid
    // the window (X11 delivers both); a click answers this once.
    bool clickFollowsHide();

private:
    void hideWindow();

    QPointer<QWidget> _window;
    const int _clickAfterHideMs;
    const int _rebuildSettleMs;
    // Since the window last hid on deactivation.
    QElapsedTimer _hidden;
    // Since the window shown was rebuilt.
    QElapsedTimer _rebuilt;
    QTimer _lookAgain;
};
