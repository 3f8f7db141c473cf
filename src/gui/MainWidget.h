#pragma once

#include <QWidget>

class QWheelEvent;

// Stand-in for the pop-up main window: a title and a Quit button.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;

    // Scrolls the current page by a wheel event that arrived over a slider.
    void forwardMouseWheelEvent(QWheelEvent* event);

signals:
    // The Quit button: the application shuts down.
    void quitRequested();
};
