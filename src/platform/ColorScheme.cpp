/*
 * Defines the abstract scheme's destructor out of line, in this one file.
 */
#include "platform/ColorScheme.h"

namespace platform {

ColorScheme::~ColorScheme() = default;

} // namespace platform
