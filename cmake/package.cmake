# The library as a CMake package for programs outside this project: the imported target
# Korvel::korvel carries the public header's folder and everything the archive links (the
# cross-built PNG, JPEG, Ogg, Vorbis, Theora and Bullet archives, zlib, the system libraries).
# From the build folder: find_package(Korvel) with Korvel_DIR set to it; or installed with
# cmake --install into a prefix (lib/cmake/Korvel), which then stands on its own: the archives
# the library needs in lib/korvel-deps, the toolchain file in lib/cmake/Korvel and the Wine
# wrapper in bin. The package is for the architecture it was built for, and says so to a
# program configured for another.
export(TARGETS korvel NAMESPACE Korvel:: FILE ${CMAKE_BINARY_DIR}/KorvelTargets.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/KorvelConfig.cmake
"# Korvel for ${KORVEL_ARCH}-w64-mingw32: the imported target Korvel::korvel.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL \"${KORVEL_ARCH}\")
  set(Korvel_FOUND FALSE)
  set(Korvel_NOT_FOUND_MESSAGE \"this Korvel is built for ${KORVEL_ARCH}, the program for \${CMAKE_SYSTEM_PROCESSOR}\")
  return()
endif()
include(\${CMAKE_CURRENT_LIST_DIR}/KorvelTargets.cmake)
")
install(TARGETS korvel EXPORT KorvelTargets ARCHIVE DESTINATION lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/korvel/include/ DESTINATION include)
install(EXPORT KorvelTargets NAMESPACE Korvel:: DESTINATION lib/cmake/Korvel)
install(FILES ${CMAKE_BINARY_DIR}/KorvelConfig.cmake DESTINATION lib/cmake/Korvel)
install(FILES ${CMAKE_TOOLCHAIN_FILE} DESTINATION lib/cmake/Korvel)
korvel_wine_run(${CMAKE_BINARY_DIR}/installed-wine-run ${KORVEL_ARCH} INSTALLED)
install(PROGRAMS ${CMAKE_BINARY_DIR}/installed-wine-run/wine-run DESTINATION bin)
