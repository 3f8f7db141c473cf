# Runs at install time: the menu entry names the bundle under the prefix the
# install is given (cmake --install --prefix), which configure cannot know.
set(TESSARY_BUNDLE_DIR "${CMAKE_INSTALL_PREFIX}/TessaryControl")
configure_file("${TESSARY_DESKTOP_TEMPLATE}" "${TESSARY_DESKTOP_OUT}/TessaryControl.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${TESSARY_DESKTOP_OUT}/TessaryControl.desktop")
