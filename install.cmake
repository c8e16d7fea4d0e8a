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
