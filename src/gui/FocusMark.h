#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace gui {

// Draws an accent ring around the control the keyboard moved the focus to
// (Tab, Shift+Tab, a shortcut): the styled controls draw no focus of their
// own. A click moves the focus without a ring, as on other desktops. One for
// the application; GUI thread.
class FocusMark : public QObject {
    Q_OBJECT
public:
    // Follows the focus from now on; once per application.
    static void install();
    // The control the ring is drawn around; null when none is shown.
    static QWidget* markedWidget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusMark(QObject* parent);
    void mark(QWidget* widget);
    void place();

    QPointer<QWidget> _marked;
    // A sibling of the marked control, over it; goes with the control's parent.
    QPointer<QWidget> _ring;
};

} // namespace gui
