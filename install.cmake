# Installs the game like a Linux game: the program under libexec, its data
# under share/kalvoro, a launcher in bin that starts it from a per-user
# folder, and a freedesktop menu entry with an icon.
include(GNUInstallDirs)

set(KALVORO_GAME_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kalvoro)
set(KALVORO_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kalvoro)

install(TARGETS kalvoro RUNTIME DESTINATION ${KALVORO_GAME_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data DESTINATION ${KALVORO_SHARE_DIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/serves.bri)
    install(FILES ${CMAKE_SOURCE_DIR}/serves.bri DESTINATION ${KALVORO_SHARE_DIR})
endif()

file(RELATIVE_PATH KALVORO_REL_SHARE /${CMAKE_INSTALL_BINDIR} /${KALVORO_SHARE_DIR})
file(RELATIVE_PATH KALVORO_REL_GAME /${CMAKE_INSTALL_BINDIR} /${KALVORO_GAME_DIR}/kalvoro)
configure_file(${CMAKE_SOURCE_DIR}/packaging/kalvoro.in ${CMAKE_BINARY_DIR}/packaging/kalvoro @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/kalvoro DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu entry names the launcher by name: it is found on the PATH of a
# normal prefix, and by full path when installed elsewhere.
install(CODE "
    set(launcher \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kalvoro\")
    set(KALVORO_LAUNCHER \"\${launcher}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/kalvoro.desktop.in\"
                   \"${CMAKE_BINARY_DIR}/packaging/kalvoro.desktop\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/kalvoro.desktop\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvoro.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvoro.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The lobby server: the program in bin, its manual page, and a systemd unit
# that starts it from there.
install(TARGETS kalvoro-lobby RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(CODE "
    set(KALVORO_LOBBY_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kalvoro-lobby\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.service.in\"
                   \"${CMAKE_BINARY_DIR}/packaging/kalvoro-lobby.service\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/kalvoro-lobby.service\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
")

# ---- The Debian package: `cpack -G DEB` in the build folder ----
# The package lays the game out as Debian lays out its games: the launcher in
# /usr/games, the program in /usr/lib/games/kalvoro, the data in
# /usr/share/games/kalvoro, the manual page and the doc files gzipped. Its
# rules belong to the "deb" component alone, which a plain `cmake --install`
# leaves out; cpack installs only that component.
# The package's version is the game's own (project() in CMakeLists.txt),
# the one --version prints and replays and the network handshake carry.
set(KALVORO_PACKAGE_VERSION ${PROJECT_VERSION})
set(KALVORO_MAINTAINER "Kalvoro developers <kalvoro@example.org>")
set(KALVORO_DEB_STAGE ${CMAKE_BINARY_DIR}/packaging/deb)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/app/options.cpp ${CMAKE_SOURCE_DIR}/packaging/kalvoro.6
             ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.8
             ${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.service.in)

function(kalvoro_debian_files)
    set(bin games)
    set(game lib/games/kalvoro)
    set(share share/games/kalvoro)
    file(RELATIVE_PATH KALVORO_REL_SHARE /usr/${bin} /usr/${share})
    file(RELATIVE_PATH KALVORO_REL_GAME /usr/${bin} /usr/${game}/kalvoro)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/kalvoro.in ${KALVORO_DEB_STAGE}/kalvoro @ONLY)
    set(KALVORO_LAUNCHER /usr/${bin}/kalvoro)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/kalvoro.desktop.in ${KALVORO_DEB_STAGE}/kalvoro.desktop @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${KALVORO_DEB_STAGE}/changelog @ONLY)
    # gzip -n: no name or time stamp in the file, so a rebuild is the same file.
    execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/kalvoro.6
                    OUTPUT_FILE ${KALVORO_DEB_STAGE}/kalvoro.6.gz)
    execute_process(COMMAND gzip -9nc ${KALVORO_DEB_STAGE}/changelog
                    OUTPUT_FILE ${KALVORO_DEB_STAGE}/changelog.gz)

    set(deb COMPONENT deb EXCLUDE_FROM_ALL)
    install(TARGETS kalvoro RUNTIME DESTINATION ${game} ${deb})
    install(PROGRAMS ${KALVORO_DEB_STAGE}/kalvoro DESTINATION ${bin} ${deb})
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/data DESTINATION ${share} ${deb})
    if(EXISTS ${CMAKE_SOURCE_DIR}/serves.bri)
        install(FILES ${CMAKE_SOURCE_DIR}/serves.bri DESTINATION ${share} ${deb})
    endif()
    install(FILES ${KALVORO_DEB_STAGE}/kalvoro.desktop DESTINATION share/applications ${deb})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvoro.svg
            DESTINATION share/icons/hicolor/scalable/apps ${deb})
    install(FILES ${KALVORO_DEB_STAGE}/kalvoro.6.gz DESTINATION share/man/man6 ${deb})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${KALVORO_DEB_STAGE}/changelog.gz
            DESTINATION share/doc/kalvoro ${deb})

    # The lobby's own package, kalvoro-lobby: the server, its manual page
    # and its systemd unit.
    set(lobby COMPONENT lobby EXCLUDE_FROM_ALL)
    set(KALVORO_LOBBY_PROGRAM /usr/bin/kalvoro-lobby)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.service.in
                   ${KALVORO_DEB_STAGE}/kalvoro-lobby.service @ONLY)
    execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/kalvoro-lobby.8
                    OUTPUT_FILE ${KALVORO_DEB_STAGE}/kalvoro-lobby.8.gz)
    install(TARGETS kalvoro-lobby RUNTIME DESTINATION bin ${lobby})
    install(FILES ${KALVORO_DEB_STAGE}/kalvoro-lobby.8.gz DESTINATION share/man/man8 ${lobby})
    install(FILES ${KALVORO_DEB_STAGE}/kalvoro-lobby.service DESTINATION lib/systemd/system ${lobby})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${KALVORO_DEB_STAGE}/changelog.gz
            DESTINATION share/doc/kalvoro-lobby ${lobby})
endfunction()
kalvoro_debian_files()

# Directories the packaging makes are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvoro)
set(CPACK_PACKAGE_VERSION ${KALVORO_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Kalvoro developers")
set(CPACK_PACKAGE_CONTACT "${KALVORO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Two packages, one per component: kalvoro (the game) and kalvoro-lobby.
set(CPACK_COMPONENTS_ALL deb lobby)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_DEB_PACKAGE_NAME kalvoro)
set(CPACK_DEBIAN_LOBBY_PACKAGE_NAME kalvoro-lobby)
set(CPACK_DEBIAN_LOBBY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_LOBBY_PACKAGE_RECOMMENDS "coturn")
# Each package's description: its synopsis, then the rest.
set(CPACK_DEBIAN_LOBBY_DESCRIPTION "lobby server for Kalvoro's matches by code
kalvoro-lobby pairs Kalvoro games across the internet by a short match code
and hands each pairing credentials for a TURN relay (coturn). It relays
nothing itself and keeps its state in memory.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # kalvoro_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KALVORO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends from the program's shared libraries
# ... and the libraries SDL opens at run time: GLX for the window's OpenGL
# (libgl1 brings Mesa's drivers), EGL for SDL's Wayland driver.
set(CPACK_DEBIAN_DEB_PACKAGE_DEPENDS "libgl1")
set(CPACK_DEBIAN_DEB_PACKAGE_RECOMMENDS "libegl1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_DEB_DESCRIPTION "3D ball game for one or two players
Two figures in a sports hall keep a ball in the air by heading it over a
net; the first side to 15 points wins. Play against the computer, against a
second player at the same keyboard or with gamepads.")
include(CPack)
