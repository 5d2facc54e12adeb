# The door runtime as a shared library beside the static ones: libtavorin-door.so.1 (soname),
# the platform, the Linux machine and the runtime in one, exporting only the public API
# (cmake/tavorin-door.map). Its own compile of the sources, position-independent, so the
# static libraries and the programs built on them keep their code as it is.
# Include this from the top level after the library targets.

if(TAVORIN_FUZZ OR TAVORIN_SANITIZE)
  return()  # the sanitizers' runtime belongs to the program; the release build has the library
endif()

set(_tavorin_map ${CMAKE_CURRENT_LIST_DIR}/tavorin-door.map)
add_library(tavorin_door_shared SHARED ${PLATFORM_SOURCES} ${PLATFORM_HOST_SOURCES} ${DOOR_SOURCES})
set_target_properties(tavorin_door_shared PROPERTIES
  OUTPUT_NAME tavorin-door EXPORT_NAME door-shared
  VERSION ${PROJECT_VERSION}.0 SOVERSION 1
  LINK_DEPENDS ${_tavorin_map})
target_include_directories(tavorin_door_shared PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
target_include_directories(tavorin_door_shared PRIVATE ${NCURSESW_INCLUDE_DIRS})
target_compile_options(tavorin_door_shared PRIVATE ${NCURSESW_CFLAGS_OTHER})
target_link_libraries(tavorin_door_shared PRIVATE PkgConfig::NCURSESW)
target_link_options(tavorin_door_shared PRIVATE -Wl,--version-script=${_tavorin_map} -Wl,--no-undefined)
add_library(tavorin::door-shared ALIAS tavorin_door_shared)
