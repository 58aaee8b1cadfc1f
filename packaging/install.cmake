# Run when the build is installed (cmake --install, or cpack into its staging folder), after the
# files are in place; QUORVEL_APP_ID, QUORVEL_DATADIR, QUORVEL_BINDIR, QUORVEL_HAS_PROGRAM and
# QUORVEL_SOURCE_DIR (this folder) come from the build.
set(share "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORVEL_DATADIR}")

# The session bus starts Quorvel for the desktop's launchers (the entry is DBusActivatable).
if(QUORVEL_HAS_PROGRAM)
  set(service "${share}/dbus-1/services/${QUORVEL_APP_ID}.service")
  message(STATUS "Installing: ${service}")
  file(WRITE "${service}" "[D-BUS Service]\nName=${QUORVEL_APP_ID}\n"
                          "Exec=${CMAKE_INSTALL_PREFIX}/${QUORVEL_BINDIR}/quorvel --dbus-service\n")
endif()

# Staged for a package: what Debian's checker should know of it.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Installing: ${share}/lintian/overrides/quorvel")
  file(MAKE_DIRECTORY "${share}/lintian/overrides")
  file(COPY_FILE "${QUORVEL_SOURCE_DIR}/debian/lintian-overrides"
       "${share}/lintian/overrides/quorvel")
endif()

# Installed straight into a prefix (not staged under DESTDIR for a package, whose installation
# runs the system's triggers instead): the desktop's databases of that prefix learn of the
# project file type, the desktop entry and the icons at once.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_mime update-mime-database)
  find_program(update_desktop update-desktop-database)
  find_program(update_icons gtk-update-icon-cache)
  if(update_mime)
    message(STATUS "Updating: ${share}/mime")
    execute_process(COMMAND ${update_mime} "${share}/mime")
  endif()
  if(update_desktop)
    message(STATUS "Updating: ${share}/applications")
    execute_process(COMMAND ${update_desktop} -q "${share}/applications")
  endif()
  # A cache older than its folder is not used; one is made where the theme has an index.
  if(update_icons AND EXISTS "${share}/icons/hicolor/index.theme")
    execute_process(COMMAND ${update_icons} -q -t -f "${share}/icons/hicolor")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E touch_nocreate "${share}/icons/hicolor")
  endif()
endif()
