# The dependency rule on the sources: every header a file includes must be of a layer the
# file may see. The link graph cannot tell, since every library reaches all of src/ for its
# headers. Run as a test: cmake -DSOURCE_DIR=<src> -P QuorvaneCheckIncludes.cmake

set(support "runtime/|support/")
set(ports "${support}|ports/")
set(core_areas "audio|formats|follower|history|playback|ui|update")

# What the files under each folder may include, first match wins.
set(rules
  "runtime/" "runtime/"
  "support/" "${support}"
  "ports/" "${ports}"
  "adapters/(console|sim)/" "${ports}|version\\.hpp$|OWN"
  "adapters/linux/[a-z0-9_]+/" "${ports}|version\\.hpp$|OWN"
  "settings/" "${ports}|settings/"
  "(${core_areas})/" "${ports}|settings/|(${core_areas})/|version\\.hpp$"
  # The composition root: only its wiring names adapters.
  "app/platform_selection\\.(hpp|cpp)$" ".*"
  "app/desktop/" ".*"
  "app/demo/" ".*"
  "app/" "${ports}|settings/|(${core_areas})/|app/|version\\.hpp$"
  "main\\.cpp$" "runtime/|app/"
)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
  set(allowed "")
  set(remaining ${rules})
  while(remaining)
    list(POP_FRONT remaining folder pattern)
    if(source MATCHES "^${folder}")
      # OWN: the adapter's own folder.
      string(REGEX MATCH "^${folder}" own "${source}")
      string(REPLACE "OWN" "${own}" allowed "${pattern}")
      break()
    endif()
  endwhile()
  if(allowed STREQUAL "")
    list(APPEND violations "${source}: in no layer")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^(${allowed})")
      list(APPEND violations "${source}: includes ${header}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes across the dependency rule:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "Includes of ${count} files follow the dependency rule")
