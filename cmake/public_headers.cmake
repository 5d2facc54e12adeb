# The door runtime's public header set: door/door.h, the simulated machine's platform/sim.h for
# a door's tests, and every header they reach through #include "door/..." or "platform/...".
# Used at configure time (what is installed) and by the public-API test (cmake -P).

function(tavorin_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^#include \"(door|platform)/")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Sets `out` to the public headers, paths relative to `source_dir`.
function(tavorin_public_headers source_dir out)
  set(reached door/door.h platform/sim.h)
  set(queue ${reached})
  while(queue)
    list(POP_FRONT queue header)
    tavorin_quoted_includes(${source_dir}/${header} names)
    foreach(name ${names})
      if(NOT name IN_LIST reached)
        list(APPEND reached ${name})
        list(APPEND queue ${name})
      endif()
    endforeach()
  endwhile()
  list(SORT reached)
  set(${out} ${reached} PARENT_SCOPE)
endfunction()
