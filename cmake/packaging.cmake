# Install rules beyond the program itself (the manual page, the example configurations and
# wrappers, the README with the integration recipes) and a Debian package through CPack:
#   cmake --install build            (or: cmake --install build --prefix /usr/local)
#   cd build && cpack -G DEB
# Include this after the tavorin target and its install(TARGETS) rule, from the top level.

include(GNUInstallDirs)

# Debian wants manual pages compressed; "-n" keeps the name and time stamp out of the archive
# so the package is reproducible.
find_program(TAVORIN_GZIP gzip)
set(_tavorin_man_page ${CMAKE_CURRENT_SOURCE_DIR}/man/tavorin.1)
if(TAVORIN_GZIP)
  set(_tavorin_man_gz ${CMAKE_CURRENT_BINARY_DIR}/man/tavorin.1.gz)
  add_custom_command(
    OUTPUT ${_tavorin_man_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${TAVORIN_GZIP} -9 -n -c ${_tavorin_man_page} > ${_tavorin_man_gz}
    DEPENDS ${_tavorin_man_page}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(tavorin_man ALL DEPENDS ${_tavorin_man_gz})
  install(FILES ${_tavorin_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${_tavorin_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/")

include(CPack)
