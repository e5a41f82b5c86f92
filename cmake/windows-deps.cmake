# What the Windows cross-build takes from the build machine: GoogleTest built from Debian's
# sources (there is no mingw package of it), and CLI11 and nlohmann-json, which are headers only.
# Their headers are reached through a folder in the build tree that holds only them, so that
# nothing else of the build machine's /usr/include gets into the cross-build.
set(RPQ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross-build")
set(RPQ_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11's header folder (CLI/)")
set(RPQ_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann-json's header folder (nlohmann/)")

if(NOT EXISTS ${RPQ_CLI11_HEADERS}/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers not found in ${RPQ_CLI11_HEADERS} (install libcli11-dev)")
endif()
set(header_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${header_include})
file(CREATE_LINK ${RPQ_CLI11_HEADERS} ${header_include}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_include})

if(NOT EXISTS ${RPQ_NLOHMANN_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers not found in ${RPQ_NLOHMANN_JSON_HEADERS} (install nlohmann-json3-dev)")
endif()
file(CREATE_LINK ${RPQ_NLOHMANN_JSON_HEADERS} ${header_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_include})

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
