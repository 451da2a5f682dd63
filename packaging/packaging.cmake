# acprobe as a desktop program: its menu entry, its icons, its AppStream description, its manual pages,
# copyright and changelog, and the Debian package that carries them with the program and acprobe-loopback
# (both installed to bin by their own folders). scripts/package makes and checks the package.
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

# The manual pages and the changelog as Debian ships them: compressed to the full, without a time stamp.
find_program(GZIP gzip REQUIRED)
set(ACPROBE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/acprobe)
set(compressed)
foreach(source IN ITEMS man/acprobe.1 man/acprobe-loopback.1 changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
                     COMMAND ${GZIP} -9nc ${ACPROBE_PACKAGING_DIR}/${source} > ${output}
                     DEPENDS ${ACPROBE_PACKAGING_DIR}/${source})
  list(APPEND compressed ${output})
endforeach()
add_custom_target(acprobe_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/acprobe.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/acprobe-loopback.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz ${ACPROBE_PACKAGING_DIR}/copyright
        DESTINATION ${ACPROBE_DOC_DIR})

# The changelog's newest entry and the AppStream data's newest release name the project's version.
file(STRINGS ${ACPROBE_PACKAGING_DIR}/changelog newest LIMIT_COUNT 1)
file(STRINGS ${ACPROBE_PACKAGING_DIR}/acprobe.metainfo.xml release REGEX "<release " LIMIT_COUNT 1)
if(NOT newest MATCHES "^acprobe \\(${PROJECT_VERSION}\\) " OR NOT release MATCHES "version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "packaging/changelog and packaging/acprobe.metainfo.xml must begin with version "
                      "${PROJECT_VERSION}, the project's version")
endif()

# ---- the Debian package ----
set(ACPROBE_MAINTAINER "acprobe maintainers <maintainers@users.noreply.c-seed-d4343788.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME acprobe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "acprobe maintainers")
set(CPACK_PACKAGE_CONTACT ${ACPROBE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
file(READ ${ACPROBE_PACKAGING_DIR}/description.txt CPACK_PACKAGE_DESCRIPTION) # lines within 80 columns
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs stripped as dh_strip does (symbols, .comment, .note), just before they are packed.
set(CPACK_ACPROBE_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${ACPROBE_PACKAGING_DIR}/strip.cmake)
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
