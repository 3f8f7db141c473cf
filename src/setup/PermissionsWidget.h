#pragma once

#include <QWidget>

#include <functional>

// Stand-in for the first-run wizard: it checks nothing yet.
class PermissionsWidget : public QWidget {
    Q_OBJECT
public:
    explicit PermissionsWidget(QWidget* parent = nullptr);
    ~PermissionsWidget() override;

    // Calls back once with whether every permission and installation is in place.
    virtual void requestAllPermissions(std::function<void(bool)> callback);
    // Shows the wizard; finished() follows when it closes.
    virtual void start();

signals:
    void finished(bool success);
};
