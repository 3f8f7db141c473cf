#pragma once

#include <QLabel>

namespace gui {

// A label with click signals: a left press emits pressed(); a left release
// emits clicked() and then released(). Other buttons emit nothing. Given a
// focus policy, it is clicked from the keyboard too (Space, Return, Enter).
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();
    void released();
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace gui
