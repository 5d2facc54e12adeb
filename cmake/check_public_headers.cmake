# Run by CTest (cmake -P): the doors built on the runtime use its public headers only, those
# door/door.h reaches (cmake/public_headers.cmake), never a header of the runtime's inside, and
# the public set holds none of the machine's inside (the device models, the port bus, the back
# ends).
#   -DSOURCE_DIR=... -DDOORS="app;examples/doors/viewer"

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/public_headers.cmake)
tavorin_public_headers(${SOURCE_DIR} public)

set(failures)
# A door talks to the caller through the runtime, never to the machine's devices: no model of
# a device, the port bus or the back ends is public.
foreach(inside platform/uart16550.h platform/pic8259.h platform/wire.h platform/port_bus.h
               platform/backend.h platform/machine.h)
  if(inside IN_LIST public)
    list(APPEND failures "door/door.h reaches ${inside}, the machine's inside: include it from a .cpp file")
  endif()
endforeach()
foreach(door ${DOORS})
  file(GLOB_RECURSE files ${SOURCE_DIR}/${door}/*.cpp ${SOURCE_DIR}/${door}/*.c ${SOURCE_DIR}/${door}/*.h)
  foreach(file ${files})
    tavorin_quoted_includes(${file} names)
    foreach(name ${names})
      if(NOT name IN_LIST public)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        list(APPEND failures "${shown} includes ${name}, which door/door.h does not offer: a door includes door/door.h (include the header there if doors need it)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
