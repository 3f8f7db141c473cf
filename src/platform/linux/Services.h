#pragma once

#include "platform/Platform.h"

// The namespace is "lnx": "linux" is a predefined macro in GNU modes.
namespace platform::lnx {

std::shared_ptr<const Services> createServices();

// Names of the V4L2 video devices present (from sysfs), for the automatic choice of backend.
QStringList attachedCameraNames(const QString& sysfsRoot = QStringLiteral("/sys"));

} // namespace platform::lnx
