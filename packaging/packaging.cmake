# acprobe as a desktop program: its menu entry, its icons, its AppStream description, its manual pages,
# copyright and changelog, and the Debian package that carries them with the program and acprobe-loopback
# (both installed to bin by their own folders). scripts/package makes and checks the package.
include(GNUInstallDirs)

set(ACPROBE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ACPROBE_APPSTREAM_ID io.github.acprobe.acprobe)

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

# Who maintains the package: whoever builds it (the project has no address of its own). ACPROBE_MAINTAINER
# when given; else DEBFULLNAME and DEBEMAIL, as Debian's own tools take them; else git's user.name and
# user.email; else the author of the commit the sources are at. The package's Maintainer field and the
# changelog's signature name them.
set(ACPROBE_MAINTAINER "" CACHE STRING "Who builds the Debian package, as: Name <address>")
set(maintainer "${ACPROBE_MAINTAINER}")
if(NOT maintainer AND NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
find_package(Git QUIET)
if(NOT maintainer AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(name AND email)
    set(maintainer "${name} <${email}>")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  set(maintainer "")
endif()

# The manual pages and the changelog as Debian ships them: compressed to the full, without a time stamp.
# The changelog is signed by the package's maintainer.
find_program(GZIP gzip REQUIRED)
set(ACPROBE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/acprobe)
set(ACPROBE_PACKAGE_SIGNATURE "${maintainer}")
configure_file(${ACPROBE_PACKAGING_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(compressed)
foreach(source IN ITEMS ${ACPROBE_PACKAGING_DIR}/man/acprobe.1 ${ACPROBE_PACKAGING_DIR}/man/acprobe-loopback.1
                        ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
                     COMMAND ${GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source})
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
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME acprobe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the acprobe developers")
# Without a maintainer CPack stops and asks for one (CPACK_PACKAGE_CONTACT): set ACPROBE_MAINTAINER, or
# DEBFULLNAME and DEBEMAIL.
if(maintainer)
  set(CPACK_PACKAGE_CONTACT "${maintainer}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
file(READ ${ACPROBE_PACKAGING_DIR}/description.txt CPACK_PACKAGE_DESCRIPTION) # lines within 80 columns
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs stripped of their symbols by CPack itself, as they are packed.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # acprobe_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the programs link: libqt6widgets6, libqt6gui6 (which also carries the
# X11 platform plugin Qt loads at run time), libqt6core6, libstdc++6, libgcc-s1, libc6. On top: a font for
# the Chinese captions of the window; Qt's Wayland plugin for a desktop without X11.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)
