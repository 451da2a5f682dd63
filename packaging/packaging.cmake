# acprobe as a desktop program: its menu entry, its icons and its AppStream description, and the Debian
# package that carries them with the program and acprobe-loopback (both installed to bin by their own
# folders). Make the package from a Release build folder with: cpack -G DEB
include(GNUInstallDirs)

set(ACPROBE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ACPROBE_APPSTREAM_ID example.ferravox.acprobe)

install(FILES ${ACPROBE_PACKAGING_DIR}/acprobe.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${ACPROBE_PACKAGING_DIR}/icons/acprobe-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME acprobe.png)
endforeach()
install(FILES ${ACPROBE_PACKAGING_DIR}/icons/acprobe.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${ACPROBE_PACKAGING_DIR}/acprobe.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${ACPROBE_APPSTREAM_ID}.metainfo.xml)

# ---- the Debian package ----
set(ACPROBE_MAINTAINER "acprobe maintainers <maintainers@users.noreply.c-seed-d4343788.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME acprobe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "acprobe maintainers")
set(CPACK_PACKAGE_CONTACT ${ACPROBE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "acprobe is a desktop tool for exercising the serial protocol of an air-conditioner remote controller: \
it opens COM1 or COM2 at 1200 baud, sends the set-state, get-settings and get-version command frames and \
logs every frame sent and every byte received as hex.\n\
acprobe-loopback gives it a pseudo-terminal line that sends every byte straight back, for trying the \
program without serial hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # acprobe_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ACPROBE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the programs link: libqt6widgets6, libqt6gui6 (which also carries the
# X11 platform plugin Qt loads at run time), libqt6core6, libstdc++6, libgcc-s1, libc6. On top: a font for
# the Chinese captions of the window; Qt's Wayland plugin for a desktop without X11.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)
