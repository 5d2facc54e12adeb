# Install rules beyond the program itself (the wrapper tavorin-door, the manual pages, the
# example configurations and wrappers, the README with the integration recipes) and a Debian
# package through CPack:
#   cmake --install build            (or: cmake --install build --prefix /usr/local)
#   cd build && cpack -G DEB
# Include this after the tavorin target and its install(TARGETS) rule, from the top level.

include(GNUInstallDirs)

# The wrapper a BBS's door entry runs: it writes the call's configuration and becomes the door;
# and the stand-alone telnet door's, which inetd, socat or the systemd units run.
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/bin/tavorin-door ${CMAKE_CURRENT_SOURCE_DIR}/bin/tavorin-inetd
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# The stand-alone telnet door: a socket unit that starts one service per connection, which runs
# tavorin-inetd. Shipped disabled: systemctl enable --now tavorin.socket.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/systemd/tavorin.socket ${CMAKE_CURRENT_SOURCE_DIR}/systemd/tavorin@.service
        DESTINATION lib/systemd/system)

# Debian wants manual pages compressed; "-n" keeps the name and time stamp out of the archive
# so the package is reproducible.
find_program(TAVORIN_GZIP gzip)
set(_tavorin_man_gzipped)
foreach(_page tavorin.1 tavorin-door.1 tavorin-wall.1)
  set(_source ${CMAKE_CURRENT_SOURCE_DIR}/man/${_page})
  if(TAVORIN_GZIP)
    set(_gz ${CMAKE_CURRENT_BINARY_DIR}/man/${_page}.gz)
    add_custom_command(
      OUTPUT ${_gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${TAVORIN_GZIP} -9 -n -c ${_source} > ${_gz}
      DEPENDS ${_source}
      COMMENT "Compressing the manual page ${_page}"
      VERBATIM)
    list(APPEND _tavorin_man_gzipped ${_gz})
    install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${_source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(_tavorin_man_gzipped)
  add_custom_target(tavorin_man ALL DEPENDS ${_tavorin_man_gzipped})
endif()

# CMAKE_INSTALL_DOCDIR is share/doc/tavorin (the project's name).
set(_tavorin_examples ${CMAKE_CURRENT_SOURCE_DIR}/examples)
file(GLOB _tavorin_example_files CONFIGURE_DEPENDS
  ${_tavorin_examples}/*.cfg ${_tavorin_examples}/*.sys ${_tavorin_examples}/*.conf)
file(GLOB _tavorin_example_scripts CONFIGURE_DEPENDS ${_tavorin_examples}/*.sh)
install(FILES ${_tavorin_example_files} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${_tavorin_example_scripts} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
foreach(_doc README.md)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_doc})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${_doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

# The package is only described when this is the top-level project.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorin)
set(CPACK_PACKAGE_VENDOR "TAVORIN developers")
set(CPACK_PACKAGE_CONTACT "TAVORIN developers <dev@tavorin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "auto-message wall door for bulletin-board systems")
# Lines of the long description stay under 80 columns in the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "TAVORIN is a BBS door: a BBS starts it for one caller with a drop file"
  "(DOOR.SYS, DOOR32.SYS, DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT, PCBOARD.SYS,"
  "CHAIN.TXT or TRIBBS.SYS). It shows the wall of the latest messages, lets an"
  "ANSI caller post three lines, and hands the line back."
  "The caller may be on a serial line, a socket handed over by the BBS,"
  "standard input and output (inetd, socat), or a telnet connection the door"
  "takes itself; the sysop sees the call on the terminal with a status bar,"
  "hot keys, a shell and chat.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TAVORIN developers <dev@tavorin.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat, openbsd-inetd | inet-superserver")
find_program(TAVORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVORIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the libraries the program links are named by hand (what dpkg-shlibdeps
  # finds on Debian 12).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libncursesw6 (>= 6), libstdc++6 (>= 5), libtinfo6 (>= 6)")
endif()

# Two packages: tavorin, the program (every install rule without a component), and
# tavorin-dev, the door runtime for door authors (component "dev", cmake/door_library.cmake).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified dev)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tavorin)
# Each package's description starts with its own summary line, so the common summary (which
# CPack would put before both) is left unset.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME tavorin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# A door on the static libraries links the terminal library itself; the shared library needs
# what it was linked with.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libncurses-dev, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libncursesw6 (>= 6), libstdc++6 (>= 5), libtinfo6 (>= 6)")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkg-config, cmake, libgtest-dev")
string(JOIN "\n" CPACK_DEBIAN_DEV_DESCRIPTION
  "door runtime of TAVORIN, for writing BBS doors"
  "The runtime beneath the TAVORIN wall door, as static libraries, the shared"
  "library libtavorin-door.so.1, and headers (C++, and tavorin/door_c.h for C):"
  "drop files, the caller's line (serial, socket, stdio, telnet), output and"
  "colours, the key wait with its carrier, time and inactivity checks, file"
  "display, the sysop's status bar and hot keys, and a simulated machine for a"
  "door's unit tests. pkg-config modules tavorin-door and tavorin-door-shared,"
  "CMake package tavorin-door (tavorin::door, tavorin::door-shared); example"
  "doors in C++ and C in the documentation.")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/")

include(CPack)
