/*
 * Draws the keyboard focus ring through one event filter on the whole application, owned by qApp.
 * A focus-in from Tab, Backtab or a shortcut marks its widget, and any other focus reason clears
 * the mark. The ring is a separate widget under the control's parent, given the control's geometry
 * and raised over it; moves, resizes, showing, hiding and restacking of the marked control
 * re-place it, and a parent change rebuilds it.
 */
#include "gui/FocusMark.h"

#include "gui/Theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace gui {

namespace {

// The ring, drawn over the control just inside its edge: the rows' lines
// leave no room outside their controls, where it would be cut off.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("focus_mark"));
        // Clicks go through to the control beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoChildEventsForParent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::color(Theme::Accent));
        pen.setWidthF(2.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Inset one pixel so the 2-pixel pen stays wholly inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

QPointer<FocusMark>& theMark()
{
    // Goes null when the mark is deleted with qApp, so install can make a new one.
    static QPointer<FocusMark> mark;
    return mark;
}

} // namespace

FocusMark::FocusMark(QObject* parent)
    : QObject(parent)
{
}

void FocusMark::install()
{
    if (theMark() || !qApp)
        return;
    theMark() = new FocusMark(qApp);
    qApp->installEventFilter(theMark());
}

QWidget* FocusMark::markedWidget()
{
    FocusMark* mark = theMark();
    if (!mark || !mark->_ring || !mark->_ring->isVisible())
        return nullptr;
    return mark->_marked;
}

void FocusMark::mark(QWidget* widget)
{
    // A window has no parent to hold a sibling ring, so marking one clears the mark.
    if (widget && (widget->isWindow() || !widget->parentWidget()))
        widget = nullptr;
    _marked = widget;
    if (!widget) {
        if (_ring)
            _ring->hide();
        return;
    }
    // A control under another parent gets a new ring there, and the old ring is deleted.
    if (!_ring || _ring->parentWidget() != widget->parentWidget()) {
        delete _ring.data();
        _ring = new Ring(widget->parentWidget());
    }
    place();
}

void FocusMark::place()
{
    if (!_ring || !_marked)
        return;
    _ring->setGeometry(_marked->geometry());
    // A hidden control hides its ring, and markedWidget then reports none.
    _ring->setVisible(_marked->isVisible());
    _ring->raise();
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _marked) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            place();
            break;
        case QEvent::ParentChange:
            mark(_marked);
            break;
        default:
            break;
        }
    }
    // Nothing is ever filtered out: every path returns false.
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    switch (static_cast<QFocusEvent*>(event)->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        mark(target);
        break;
    case Qt::ActiveWindowFocusReason:
        // The window is back: the ring comes back with the focus it had.
        if (target != _marked)
            mark(nullptr);
        break;
    default:
        mark(nullptr);
        break;
    }
    return false;
}

} // namespace gui
