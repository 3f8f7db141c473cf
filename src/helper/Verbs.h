#pragma once

#include "helper/CallerContext.h"

#include <string>

namespace tessary::helper {

// Each verb checks its argument itself, tells the caller its progress line by
// line and returns the helper's exit status.

// Installs a signed package file of the caller's, newer than the installed copy.
int installPackage(const Context& ctx, const std::string& arg);
// Puts the files an install folder of the caller's lists in its manifest, and
// nothing else, in place of the installed copy.
int moveToApplications(const Context& ctx, const std::string& arg);
// Ends the running installed copies, removes the virtual camera set-up this
// application made, then the installed copy.
int uninstall(const Context& ctx);
// "activate" loads the virtual camera module and has it load at every boot; "deactivate" undoes both.
int cameraExtension(const Context& ctx, const std::string& action);

} // namespace tessary::helper
