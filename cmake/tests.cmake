# GoogleTest from Debian's sources, cross-compiled; every tests/<folder>/test_*.cpp is one
# test program and one ctest entry (a Wine start costs seconds, so not one per case).
enable_testing()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each test program runs under Wine through a wrapper that knows this build tree and its prefix.
include(cmake/wine.cmake)
korvel_wine_run(${CMAKE_BINARY_DIR} ${KORVEL_ARCH})
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
# Compiled into each test program itself (a static library would drop its initialiser).
set(TEST_ENVIRONMENT ${PROJECT_SOURCE_DIR}/tests/support/test_environment.cpp)
set(DESKTOP_KEEPER ${PROJECT_SOURCE_DIR}/tests/support/desktop_keeper.cpp)
list(REMOVE_ITEM SUPPORT_SOURCES ${TEST_ENVIRONMENT} ${DESKTOP_KEEPER})
add_library(korvel_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(korvel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/korvel ${DEPS}/include)
target_link_libraries(korvel_test_support PUBLIC korvel gtest)

# Test and benchmark programs are linked without debug information: each would otherwise carry
# the library's whole (some 60 MB a program, 6 GB a build tree). Function names stay, for
# Wine's crash backtraces; KORVEL_TEST_DEBUG_INFO=ON keeps everything for a debugger.
option(KORVEL_TEST_DEBUG_INFO "Link test and benchmark programs with debug information" OFF)
set(TEST_LINK_OPTIONS "")
if(NOT KORVEL_TEST_DEBUG_INFO)
  set(TEST_LINK_OPTIONS -Wl,--strip-debug)
endif()

# The stalled filter graph stand-ins in a DLL of their own (tests/dshow/stalled_graph.h), which
# a test can unload while a call still runs in it; beside the test programs.
add_library(dshow_stall_module SHARED ${PROJECT_SOURCE_DIR}/tests/dshow/stalled_graph_module.cpp)
set_target_properties(dshow_stall_module PROPERTIES PREFIX "")
target_link_libraries(dshow_stall_module PRIVATE strmiids uuid)
target_link_options(dshow_stall_module PRIVATE ${TEST_LINK_OPTIONS})
# Holds the Wine session's desktop open from its start (wine-run, called without a program), so
# that no test program starts the desktop process with the test runner's output pipe.
add_executable(desktop_keeper WIN32 ${DESKTOP_KEEPER})
target_link_options(desktop_keeper PRIVATE ${TEST_LINK_OPTIONS})
# The library linked into a DLL of its own, which a test unloads while a bounded call the DLL
# started still runs; beside the test programs.
add_library(dshow_library_module SHARED ${PROJECT_SOURCE_DIR}/tests/dshow/library_module.cpp)
set_target_properties(dshow_library_module PROPERTIES PREFIX "")
target_include_directories(dshow_library_module PRIVATE ${PROJECT_SOURCE_DIR}/korvel)
target_link_libraries(dshow_library_module PRIVATE korvel)
target_link_options(dshow_library_module PRIVATE ${TEST_LINK_OPTIONS})

file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*/test_*.cpp)
list(FILTER TEST_SOURCES EXCLUDE REGEX "/tests/(support|public)/")  # public: a project of its own
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(folder ${dir} NAME)
  set(target ${folder}_${name})
  add_executable(${target} ${src} ${TEST_ENVIRONMENT})
  target_link_libraries(${target} PRIVATE korvel_test_support gtest_main)
  target_link_options(${target} PRIVATE ${TEST_LINK_OPTIONS})
  add_dependencies(${target} dshow_stall_module desktop_keeper)
  if(folder STREQUAL "dshow")
    add_dependencies(${target} dshow_library_module)
  endif()
  # Each program runs in a folder of its own, so its Log.txt and files stay apart.
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${target})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${workdir})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Programs that inject keyboard and mouse input need the display's focus to themselves;
  # those that read presented windows back from the screen need it unobscured (the window
  # device program and the window-mode soak also cover the whole screen in fullscreen); the
  # window program checks the system-wide screen-saver setting, which every library start changes.
  if(folder STREQUAL "input" OR target MATCHES "^graphics_test_software_" OR
     target MATCHES "^(graphics_test_draw2d|graphics_test_draw_graph|graphics_test_window_repaint|graphics_test_graph_reload|graphics_test_window_mode_soak|app_test_viewer_program|system_test_window|system_test_window_device)$")
    set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()

# The network programs serve many connections and wait for each within a bound: four minutes
# on a loaded machine.
set_tests_properties(network_test_network_overload network_test_network_accepting PROPERTIES TIMEOUT 600)

# A program that crashes is reported failed (the test environment's exception filter).
add_test(NAME core_crash_fails_the_program COMMAND core_test_crash_exit --gtest_filter=CrashExit.CrashesWhenAsked)
set_tests_properties(core_crash_fails_the_program PROPERTIES WILL_FAIL TRUE ENVIRONMENT "KORVEL_CRASH_NOW=1"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun/core_test_crash_exit)

# The program imports only the allowed DLLs at load time.
add_test(NAME app_imports COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/check-imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:Quillmere>)
# The machine set-up's source entries, made from apt source files (a shell test, no Wine).
add_test(NAME scripts_test_source_entries COMMAND sh ${PROJECT_SOURCE_DIR}/tests/scripts/test_source_entries.sh
  ${PROJECT_SOURCE_DIR}/scripts/source-entries.awk)
# The Wine wrapper's prefix lock is not held by the Wine session its set-up starts, and a step
# of the wrapper that fails before the program says which (no Wine).
add_test(NAME scripts_test_wine_run_lock COMMAND sh ${PROJECT_SOURCE_DIR}/tests/scripts/test_wine_run_lock.sh
  ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh.in)
# The scripts end the Wine session they started, in whichever prefix it ran (no Wine).
add_test(NAME scripts_test_wine_session_end COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/test_wine_session_end.sh
  ${PROJECT_SOURCE_DIR}/scripts/display.sh ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh.in)

# Benchmarks: every bench/*.cpp is a program of its own (run by hand, never by ctest).
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE korvel_test_support quillmere_core)
  target_link_options(bench_${name} PRIVATE ${TEST_LINK_OPTIONS})
endforeach()
