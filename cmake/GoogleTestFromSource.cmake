# GoogleTest built from the sources that Debian's libgtest-dev installs (/usr/src/googletest), for
# a cross build that has no GoogleTest of its own target. Its own build provides GTest::gtest and
# GTest::gtest_main, as find_package(GTest) does.
set(QUENBAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUENBAR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its sources are not held to the project's warning flags.
foreach(target gtest gtest_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  target_compile_options(${target} PRIVATE -w)
endforeach()
