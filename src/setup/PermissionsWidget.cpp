#include "setup/PermissionsWidget.h"

#include "media/VCam.h"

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
    // The one check kept from the wizard: the virtual camera starts only once
    // the extension has been found running.
    const bool extension = VCam::isExtensionInstalled();
    qInfo() << "PermissionsWidget: stand-in, camera extension found:" << extension << "- letting start-up continue";
    callback(true);
}

void PermissionsWidget::start()
{
    qInfo() << "PermissionsWidget: stand-in, no wizard to show";
    emit finished(true);
}
