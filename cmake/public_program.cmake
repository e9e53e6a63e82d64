# The public program test (tests/public): a project of its own, configured and built against
# this build's Korvel package with the same toolchain, and run by ctest under Wine like the
# other test programs.
include(ExternalProject)
set(PUBLIC_PROGRAM_DIR ${CMAKE_BINARY_DIR}/tests/public)
ExternalProject_Add(public_program
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/public
  BINARY_DIR ${PUBLIC_PROGRAM_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DKorvel_DIR=${CMAKE_BINARY_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS 1
  DEPENDS korvel
  BUILD_BYPRODUCTS ${PUBLIC_PROGRAM_DIR}/test_public_program.exe)
set(workdir ${CMAKE_BINARY_DIR}/testrun/public_test_public_program)
file(MAKE_DIRECTORY ${workdir})
add_test(NAME public_test_public_program COMMAND ${CMAKE_BINARY_DIR}/wine-run ${PUBLIC_PROGRAM_DIR}/test_public_program.exe
  WORKING_DIRECTORY ${workdir})
# It reads its pictures from the screen: the display to itself.
set_tests_properties(public_test_public_program PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT
  "KORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVEL_BINARY_DIR=${CMAKE_BINARY_DIR}")
