#pragma once

#include "gui/ShadowedFrame.h"

class QDragEnterEvent;
class QDropEvent;

// One settings row: starts a drag from its drag handle (the frame filters the
// handle's mouse presses) and reports another row dragged over it.
class DraggableFrame : public ShadowedFrame {
    Q_OBJECT
public:
    explicit DraggableFrame(QWidget* parent = nullptr);
    ~DraggableFrame() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The drag-enter decision for a drag whose source is source: true when it
    // is a row (the proposed action is accepted); a row other than this one is
    // reported through onFrameDropped. Called directly where no drag can run.
    bool dragEnteredBy(QObject* source);
    // The drop decision: true for a row; emits nothing.
    static bool acceptsDropFrom(QObject* source);

signals:
    void onFrameDropped(DraggableFrame* original, DraggableFrame* target);
    // Relay of a component's value change; the row's handler listens.
    void onValueHasExternallyChanged(int value, bool isAuto);

public slots:
    // Runs the drag of this row; returns when the drag ends. The row may be
    // gone by then (a change of appearance or Quit during the drag).
    void startDraggingOperation();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
