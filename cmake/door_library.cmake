# The door runtime for door authors: the libraries, the public headers, the pkg-config modules
# tavorin-door and tavorin-door-sim, and the CMake package tavorin-door (targets tavorin::door
# and tavorin::sim), all in the install component "dev" (the tavorin-dev Debian package).
#   cmake --install build --component dev --prefix /any/prefix
# Include this from the top level after the library targets.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers door/door.h reaches, and the simulated machine's for a door's own tests. A door
# includes "door/door.h" (and "platform/sim.h" in its tests) with include/tavorin on its path.
include(${CMAKE_CURRENT_LIST_DIR}/public_headers.cmake)
tavorin_public_headers(${CMAKE_SOURCE_DIR} TAVORIN_DOOR_HEADERS)
# A new #include in one of them changes the set: configure again then.
list(TRANSFORM TAVORIN_DOOR_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _tavorin_header_paths)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tavorin_header_paths})
set(_tavorin_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/tavorin)
foreach(_header ${TAVORIN_DOOR_HEADERS})
  get_filename_component(_header_dir ${_header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${_header} DESTINATION ${_tavorin_include_dir}/${_header_dir}
    COMPONENT dev)
endforeach()

# The C API's one header, included as "tavorin/door_c.h" with include/ on the path.
install(FILES ${CMAKE_SOURCE_DIR}/include/tavorin/door_c.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavorin
  COMPONENT dev)

# The doors keep to that set (a CTest of its own when tests are on).
if(TAVORIN_TESTS AND NOT TAVORIN_FUZZ)
  add_test(NAME PublicApi.DoorsUseOnlyThePublicHeaders
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DDOORS=app;examples/doors/viewer;examples/doors/poll"
            -P ${CMAKE_CURRENT_LIST_DIR}/check_public_headers.cmake)
  set_tests_properties(PublicApi.DoorsUseOnlyThePublicHeaders PROPERTIES LABELS unit)
endif()

target_include_directories(tavorin_platform PUBLIC $<INSTALL_INTERFACE:${_tavorin_include_dir}>)
target_include_directories(tavorin_door PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(tavorin_platform PROPERTIES OUTPUT_NAME tavorin-platform EXPORT_NAME platform)
set_target_properties(tavorin_host PROPERTIES OUTPUT_NAME tavorin-host EXPORT_NAME host)
set_target_properties(tavorin_sim PROPERTIES OUTPUT_NAME tavorin-sim EXPORT_NAME sim)
set_target_properties(tavorin_door PROPERTIES OUTPUT_NAME tavorin-door EXPORT_NAME door)
install(TARGETS tavorin_platform tavorin_host tavorin_sim tavorin_door
  EXPORT tavorin-door-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The shared library (cmake/shared_library.cmake), tavorin::door-shared: the -dev package ships
# it beside the static ones, with its soname link.
if(TARGET tavorin_door_shared)
  target_include_directories(tavorin_door_shared PUBLIC
    $<INSTALL_INTERFACE:${_tavorin_include_dir}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS tavorin_door_shared EXPORT tavorin-door-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_COMPONENT dev)
  set(_tavorin_pc_modules tavorin-door tavorin-door-sim tavorin-door-shared)
else()
  set(_tavorin_pc_modules tavorin-door tavorin-door-sim)
endif()

# CMake package: find_package(tavorin-door) gives tavorin::door (and tavorin::sim for tests).
set(_tavorin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tavorin-door)
install(EXPORT tavorin-door-targets NAMESPACE tavorin:: FILE tavorin-door-targets.cmake
  DESTINATION ${_tavorin_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavorin-door-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavorin-door-config.cmake
  INSTALL_DESTINATION ${_tavorin_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavorin-door-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavorin-door-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavorin-door-config-version.cmake
  DESTINATION ${_tavorin_cmake_dir} COMPONENT dev)

# pkg-config modules: tavorin-door links the static libraries (so the terminal library the
# host back end draws with is on the Libs line itself), tavorin-door-shared the shared one. The prefix is found from the module's own place, so
# an install into any prefix (cmake --install --prefix) needs no rebuild.
file(RELATIVE_PATH _tavorin_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _tavorin_pc_to_prefix "${_tavorin_pc_to_prefix}")
string(JOIN " " TAVORIN_NCURSESW_LIBS ${NCURSESW_LDFLAGS})
foreach(_module ${_tavorin_pc_modules})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${_module}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_module}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# The door authors' page and the example door's sources, to copy and build.
install(FILES ${CMAKE_SOURCE_DIR}/docs/door-authors.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavorin-dev COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/doors/viewer ${CMAKE_SOURCE_DIR}/examples/doors/poll
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavorin-dev/examples COMPONENT dev)
