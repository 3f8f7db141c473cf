/*
 * A settings row moved by drag and drop: a left press on a handle it filters starts a QDrag
 * carrying the row's picture, and each other row the drag enters reports itself through
 * onFrameDropped, whose listener does the reordering.
 */
#include "gui/DraggableFrame.h"

#include <QCursor>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

DraggableFrame::DraggableFrame(QWidget* parent)
    : ShadowedFrame(true, parent)
{
    setAcceptDrops(true);
}

DraggableFrame::~DraggableFrame()
{
    qDebug() << "DraggableFrame DCTOR!";
}

bool DraggableFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The drag runs a nested loop that may delete the handle and this row.
        QPointer<QObject> guard(watched);
        startDraggingOperation();
        if (!guard)
            return true;
    }
    // A press whose handle outlives the drag still reaches the handle, while returning true above
    // keeps a deleted one from receiving it.
    return QObject::eventFilter(watched, event);
}

void DraggableFrame::startDraggingOperation()
{
    update();
    const QPixmap picture = grab();
    auto* drag = new QDrag(this);
    drag->setMimeData(new QMimeData);
    drag->setPixmap(picture);
    // The cursor's offset inside the row, so the picture stays under the cursor where it was
    // grabbed.
    drag->setHotSpot(mapFromGlobal(QCursor::pos()));
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.4);
    setGraphicsEffect(effect);

    QPointer<DraggableFrame> self(this);
    // Blocks in a nested loop until the drop or a cancel; moving is the only action offered.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (!self)
        return;
    setGraphicsEffect(nullptr);
}

bool DraggableFrame::dragEnteredBy(QObject* source)
{
    auto* frame = qobject_cast<DraggableFrame*>(source);
    if (!frame)
        return false;
    // Entering its own row, as every drag first does, is accepted but reports nothing.
    if (frame != this)
        emit onFrameDropped(frame, this);
    return true;
}

bool DraggableFrame::acceptsDropFrom(QObject* source)
{
    return qobject_cast<DraggableFrame*>(source) != nullptr;
}

void DraggableFrame::dragEnterEvent(QDragEnterEvent* event)
{
    qDebug() << "DraggableFrame::drag" << event;
    if (dragEnteredBy(event->source()))
        event->acceptProposedAction();
}

void DraggableFrame::dropEvent(QDropEvent* event)
{
    qDebug() << "DraggableFrame::dropEvent" << event;
    if (acceptsDropFrom(event->source()))
        event->acceptProposedAction();
}
