/*
 * Turns left mouse presses and releases, and non-repeated Space, Return or Enter keys, into the
 * label's signals, checking after each emit that the label still exists before touching it again.
 */
#include "gui/ClickableLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace gui {

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    QPointer<ClickableLabel> self(this);
    if (event->button() == Qt::LeftButton)
        emit pressed();
    if (self)
        QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click handler may open a modal box or delete this label.
    QPointer<ClickableLabel> self(this);
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        if (self)
            emit released();
    }
    if (self)
        QLabel::mouseReleaseEvent(event);
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Holding a key down emits one click; repeats are still accepted, so they never reach the
        // parent.
        if (!event->isAutoRepeat())
            emit clicked();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

} // namespace gui
