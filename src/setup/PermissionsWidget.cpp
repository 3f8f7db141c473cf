#include "setup/PermissionsWidget.h"

#include <QDebug>

PermissionsWidget::PermissionsWidget(QWidget* parent)
    : QWidget(parent)
{
}

PermissionsWidget::~PermissionsWidget()
{
    qDebug() << "PermissionsWidget DCTOR!";
}

void PermissionsWidget::requestAllPermissions(std::function<void(bool)> callback)
{
    qInfo() << "PermissionsWidget: stand-in, checked nothing; letting start-up continue";
    callback(true);
}

void PermissionsWidget::start()
{
    qInfo() << "PermissionsWidget: stand-in, no wizard to show";
    emit finished(true);
}
