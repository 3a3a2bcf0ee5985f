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
  set(project_folders "runtime|support|ports|core|adapters|app")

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
    # The composition root. Only the desktop's wiring (app/wiring/) and the simulated
    # desktop's (app/demo/) name adapters, and the desktop's never the simulator; the
    # wiring's headers are what the rest of the root sees of it, and show no adapter. Of the
    # root, only the run and the command line see the wiring (and the demo's songs).
    "app/wiring/[a-z_]+\\.cpp$" "${ports}|core/|app/|adapters/(console|null|linux/[a-z0-9_]+)/|${version}"
    "app/demo/" ".*"
    "app/wiring/[a-z_]+\\.hpp$" "${ports}|core/(${core_areas})/|app/(commands/|wiring/)?[a-z_]+\\.hpp$|${version}"
    "app/(application_runner|command_line)\\.(hpp|cpp)$" "${ports}|core/(${core_areas})/|app/(commands/|wiring/)?[a-z_]+\\.hpp$|app/demo/demo_catalogue\\.hpp$|${version}"
    "app/" "${ports}|core/(${core_areas})/|app/(commands/)?[a-z_]+\\.hpp$|${version}"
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
    # Every include, however it is spaced, and of the project's folders also in <>: src/ is
    # on every target's include path, so either form reaches them.
    file(STRINGS ${source_dir}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
      if(line MATCHES "include[ \t]*<" AND NOT header MATCHES "^(${project_folders})/")
        continue()  # a system or library header
      endif()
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
