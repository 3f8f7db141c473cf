#pragma once

namespace platform {

// Whether the desktop blends translucent windows over what lies beneath.
// On X11 that needs a compositing manager, which owns the _NET_WM_CM_Sn
// selection of the screen; without one a window's transparent pixels show
// as black. Other platforms (Wayland, offscreen) always blend. Call on the
// GUI thread after the application object exists.
bool desktopComposites();

} // namespace platform
