// The launcher's icon at the sizes the window hands to the window manager ("032.png" ... "256.png"),
// rendered from packaging/mrf-launcher.svg at build time (cmake/desktop.cmake).
#pragma once

#include <span>

#include "base/embedded.h"

std::span<const EmbeddedFile> windowIconFiles();

// The name of the icon in the desktop's icon theme and of the program (the window's class), as the
// desktop entry "mrf-launcher.desktop" names them.
inline constexpr const char *kDesktopName = "mrf-launcher";
