# The dependency rule on the sources: every header a file includes must be of a layer the
# file may see. The link graph cannot tell, since every library reaches all of src/ for its
# headers, nor can it tell the core's areas apart, which share one library.
#
# Checked when the project is configured (src/CMakeLists.txt), and as a script for a tree of
# its own: cmake -DSOURCE_DIR=<src> -P QuorvaneCheckIncludes.cmake

# The core's areas in their order: each may include only itself and the areas before it.
set(QUORVANE_CORE_ORDER settings audio formats history follower playback update ui)

# quorvane_check_includes(SOURCE_DIR): stops with every include across the rule.
function(quorvane_check_includes source_dir)
  set(support "runtime/|support/")
  set(ports "${support}|ports/")
  set(version "version\\.hpp$")
  list(JOIN QUORVANE_CORE_ORDER "|" core_areas)

  # What the files under each folder may include, first match wins.
  set(rules
    "runtime/" "runtime/"
    "support/" "${support}"
    "ports/" "${ports}"
    "adapters/(console|sim|null)/" "${ports}|${version}|OWN"
    "adapters/linux/[a-z0-9_]+/" "${ports}|${version}|OWN"
  )
  set(before "")
  foreach(area IN LISTS QUORVANE_CORE_ORDER)
    list(APPEND before ${area})
    list(JOIN before "|" seen)
    list(APPEND rules "core/${area}/" "${ports}|core/(${seen})/|${version}")
  endforeach()
  list(APPEND rules
    # The composition root: only the wiring's sources (app/wiring/) and the simulated
    # desktop's (app/demo/) name adapters. The wiring's headers are what the rest of the root
    # sees of it, and show no adapter; of the demo, the rest sees its songs alone.
    "app/wiring/[a-z_]+\\.cpp$" ".*"
    "app/demo/" ".*"
    "app/" "${ports}|core/(${core_areas})/|app/(commands/|wiring/)?[a-z_]+\\.hpp$|app/demo/demo_catalogue\\.hpp$|${version}"
    "main\\.cpp$" "runtime/|app/"
  )

  file(GLOB_RECURSE sources RELATIVE ${source_dir} ${source_dir}/*.hpp ${source_dir}/*.cpp)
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
    file(STRINGS ${source_dir}/${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      # A path that climbs ("core/audio/../ui/") could name any folder as another.
      if(NOT header MATCHES "^(${allowed})" OR header MATCHES "(^|/)\\.\\.(/|$)")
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
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quorvane_check_includes(${SOURCE_DIR})
endif()
