# What the Windows cross-build takes from the build machine: GoogleTest built from Debian's
# sources (there is no mingw package of it), and CLI11, which is headers only. CLI11's headers
# are reached through a folder in the build tree that holds only them, so that nothing else of
# the build machine's /usr/include gets into the cross-build.
set(RPQ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross-build")
set(RPQ_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11's header folder (CLI/)")

if(NOT EXISTS ${RPQ_CLI11_HEADERS}/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers not found in ${RPQ_CLI11_HEADERS} (install libcli11-dev)")
endif()
set(cli11_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${cli11_include})
file(CREATE_LINK ${RPQ_CLI11_HEADERS} ${cli11_include}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${cli11_include})

if(RPQ_BUILD_TESTS)
  if(NOT EXISTS ${RPQ_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${RPQ_GOOGLETEST_SOURCE} (install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${RPQ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
