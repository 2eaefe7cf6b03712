# The launcher as a desktop program: its icon (packaging/mrf-launcher.svg, drawn for the project, and
# PNGs rendered from it at build time), the desktop entry, the AppStream metadata, the install rules and
# the Debian package (CPack). The window carries the PNGs too, so it shows its icon also when it is not
# installed. Included from the top-level CMakeLists.txt after the targets exist.

set(MRF_APPSTREAM_ID "io.github.tarnwick.MRFLauncher")
set(MRF_HOMEPAGE "https://github.com/Tarnwick/MRF-PC-Port" CACHE STRING "The project's web page")
set(MRF_SCREENSHOT_BASE "https://raw.githubusercontent.com/Tarnwick/MRF-PC-Port/main/docs/screenshots"
    CACHE STRING "Where the AppStream metadata finds the README's screenshots")
set(MRF_MAINTAINER "MRF PC Port maintainers <maintainers@users.noreply.c-seed-35db3ce3.example>"
    CACHE STRING "The Debian package's maintainer")

set(MRF_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/mrf-launcher.svg)
set(MRF_ICON_SIZES 16 24 32 48 64 128 256)
# The sizes the window hands to the window manager.
set(MRF_WINDOW_ICON_SIZES 32 48 64 128 256)

find_program(MRF_RSVG_CONVERT rsvg-convert REQUIRED)
set(MRF_ICON_PNGS)
set(MRF_WINDOW_ICON_PNGS)
foreach(size IN LISTS MRF_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${MRF_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${MRF_ICON_SVG}
    DEPENDS ${MRF_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND MRF_ICON_PNGS ${png})
  if(size IN_LIST MRF_WINDOW_ICON_SIZES)
    list(APPEND MRF_WINDOW_ICON_PNGS ${png})
  endif()
endforeach()

# The window's icons become a generated source of the UI library, one file per size named so that they
# sort from small to large ("032.png" ... "256.png").
set(MRF_WINDOW_ICON_COPIES)
foreach(size IN LISTS MRF_WINDOW_ICON_SIZES)
  string(LENGTH "${size}" digits)
  set(padded "${size}")
  if(digits LESS 3)
    math(EXPR missing "3 - ${digits}")
    string(REPEAT "0" ${missing} zeros)
    set(padded "${zeros}${size}")
  endif()
  list(APPEND MRF_WINDOW_ICON_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/icons/${size}.png
       ${CMAKE_BINARY_DIR}/window-icons/${padded}.png)
endforeach()
set(MRF_WINDOW_ICONS_CPP ${CMAKE_BINARY_DIR}/generated/window_icons.cpp)
add_custom_command(
  OUTPUT ${MRF_WINDOW_ICONS_CPP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/window-icons
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/window-icons
  ${MRF_WINDOW_ICON_COPIES}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_BINARY_DIR}/window-icons -DOUT=${MRF_WINDOW_ICONS_CPP}
          -DHEADER=ui/window_icons.h -DFUNCTION=windowIconFiles -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${MRF_WINDOW_ICON_PNGS} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the window's icons"
  VERBATIM)
target_sources(mrflauncherui PRIVATE ${MRF_WINDOW_ICONS_CPP})

configure_file(${CMAKE_SOURCE_DIR}/packaging/mrf-launcher.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${MRF_APPSTREAM_ID}.metainfo.xml @ONLY)
execute_process(COMMAND date -R -u -d "${MRF_RELEASE_DATE} 12:00 UTC" OUTPUT_VARIABLE MRF_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
configure_file(${CMAKE_SOURCE_DIR}/packaging/mrf-launcher.1.in ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1 @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1 > ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1
  COMMENT "Compressing the manual page")
add_custom_target(mrf-desktop-files ALL DEPENDS ${MRF_ICON_PNGS} ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                                                ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1.gz)

# The executable and the module are not part of the fuzzing build.
if(NOT TARGET mrf-launcher)
  return()
endif()

# ---- install rules ----
install(TARGETS mrf-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS mrf-launcher-window LIBRARY DESTINATION ${MRF_MODULE_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/mrf-launcher.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/mrf-launcher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MRF_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS MRF_ICON_SIZES)
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME mrf-launcher.png)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/${MRF_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package: ./dev package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mrf-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MRF_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the Marrowfall PC port")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Installs the game files from the player's own Xbox 360 disc image,\n"
    "installs and updates the port's patch, manages mods, edits the port's\n"
    "settings and key bindings, starts the game and builds its shader cache.\n"
    "Command-line modes cover unattended installs and disc checks; they run\n"
    "without the window's libraries.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for packages with a game in /usr/games; the game is the player's.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MRF_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module's libraries (GTK, WebKitGTK) are found by dpkg-shlibdeps too; xdg-open opens folders and
# addresses; the game is a Windows program, run through Wine.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, wine64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
