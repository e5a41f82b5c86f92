# Installation and packaging: the two programs, and on Linux the desktop entry, MIME type, icons,
# AppStream metainfo, manual pages, shell completion and the .deb. Included at the end of the top
# CMakeLists.txt, once every target exists. Nothing else installs: the core libraries are static
# and internal, and the tests, benchmarks and fuzz targets stay in the build tree.
include(GNUInstallDirs)

set(RPQ_HOMEPAGE_URL "https://github.com/rpqtools/rpq")
set(RPQ_RAW_URL "https://raw.githubusercontent.com/rpqtools/rpq/main")
set(RPQ_MAINTAINER "The rpq developers <rpqtools@users.noreply.github.com>")
set(RPQ_SUMMARY "extract and rebuild .rpq resource packs")
# When the release that project(VERSION) names was made; change them together.
set(RPQ_RELEASE_DATE 2026-12-12)
set(RPQ_RELEASE_TIME "Sat, 12 Dec 2026 12:00:00 +0000")

# One version for everything: project(VERSION) as the header rpq_version.h, which `rpq --version`
# and the window's About box read.
configure_file(${CMAKE_CURRENT_LIST_DIR}/rpq_version.h.in
               ${PROJECT_BINARY_DIR}/generated/rpq_version.h @ONLY)
add_library(rpq_version INTERFACE)
target_include_directories(rpq_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(rpq PRIVATE rpq_version)
if(TARGET rpq_gui)
  target_link_libraries(rpq_gui PRIVATE rpq_version)
endif()

install(TARGETS rpq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET rpq_gui)
  install(TARGETS rpq_gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  add_subdirectory(${PROJECT_SOURCE_DIR}/man ${PROJECT_BINARY_DIR}/man)
  add_subdirectory(${PROJECT_SOURCE_DIR}/completion ${PROJECT_BINARY_DIR}/completion)
  if(TARGET rpq_gui)
    add_subdirectory(${PROJECT_SOURCE_DIR}/data ${PROJECT_BINARY_DIR}/data)
  endif()
  # The package's documentation folder: the README, the JSON documents' schema, the copyright
  # notice and the changelog.
  configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(rpq_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/json.md
                ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# `make windows-installer`: the Windows installer and the portable zip.
if(WIN32 AND TARGET rpq_window_win32)
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/windows ${PROJECT_BINARY_DIR}/packaging/windows)
endif()

# `make package`: a .deb whose library dependencies dpkg-shlibdeps computes from the binaries.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME rpq)
  set(CPACK_PACKAGE_VENDOR "The rpq developers")
  set(CPACK_PACKAGE_CONTACT "${RPQ_MAINTAINER}")
  set(CPACK_PACKAGE_HOMEPAGE_URL "${RPQ_HOMEPAGE_URL}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${RPQ_SUMMARY}")
  set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/data/package-description.txt)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RPQ_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libfuse3 comes through the link; fusermount3, which unmounts a user's folder, is a program.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
  if(TARGET rpq_gui)
    # The tool bar's pictures are SVG drawings, drawn through Qt's SVG icon plugin, which the
    # program loads at run time: no link names it, so dpkg-shlibdeps cannot find it.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, libqt6svg6")
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
