# The installed package on its own: the build installs itself into build/installed (as
# cmake --install does for a user), builds tests/installed against that prefix with the
# toolchain file installed there, and ctest runs the program with the installed Wine wrapper
# in the build's Wine prefix.
include(ExternalProject)
set(INSTALLED_PREFIX ${CMAKE_BINARY_DIR}/installed)
add_custom_target(korvel_installed ALL
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${INSTALLED_PREFIX}
  COMMENT "Installing Korvel into ${INSTALLED_PREFIX}")
add_dependencies(korvel_installed korvel)
get_filename_component(INSTALLED_TOOLCHAIN ${CMAKE_TOOLCHAIN_FILE} NAME)
set(INSTALLED_PROGRAM_DIR ${CMAKE_BINARY_DIR}/tests/installed)
ExternalProject_Add(installed_program
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/installed
  BINARY_DIR ${INSTALLED_PROGRAM_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${INSTALLED_PREFIX}/lib/cmake/Korvel/${INSTALLED_TOOLCHAIN}
    -DCMAKE_BUILD_TYPE=Release -DKorvel_DIR=${INSTALLED_PREFIX}/lib/cmake/Korvel
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  DEPENDS korvel_installed
  BUILD_BYPRODUCTS ${INSTALLED_PROGRAM_DIR}/installed_program.exe)
set(workdir ${CMAKE_BINARY_DIR}/testrun/installed_test_installed_program)
file(MAKE_DIRECTORY ${workdir})
add_test(NAME installed_test_installed_program
  COMMAND ${INSTALLED_PREFIX}/bin/wine-run ${INSTALLED_PROGRAM_DIR}/installed_program.exe
    ${PROJECT_SOURCE_DIR}/tests/image/fixtures/rgb.png
  WORKING_DIRECTORY ${workdir})
set_tests_properties(installed_test_installed_program PROPERTIES TIMEOUT 300
  ENVIRONMENT "KORVEL_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
