# The include check on trees of its own: each case plants one file in a tree that passes,
# and the check must refuse it (or, for the allowed ones, pass), naming the include.
# Run as: cmake -DCHECK=<QuorvaneCheckIncludes.cmake> -DWORK=<scratch dir> -P this file

# file, what it includes, whether the check passes
set(cases
  "core/audio/controller.hpp"       "core/settings/settings.hpp"      pass
  "core/ui/view_model.cpp"          "core/follower/follower.hpp"      pass
  "app/wiring/desktop.cpp"          "adapters/linux/pipewire/graph.hpp" pass
  "app/commands/status.cpp"         "core/ui/view_model.hpp"          pass
  "core/settings/settings.cpp"      "core/audio/controller.hpp"       fail
  "core/follower/follower.cpp"      "core/ui/view_model.hpp"          fail
  "core/audio/controller.cpp"       "core/audio/../ui/view_model.hpp" fail
  "app/application.cpp"             "adapters/linux/pipewire/graph.hpp" fail
  "app/commands/status.cpp"         "adapters/sim/simulated.hpp"      fail
  "app/wiring/desktop.hpp"          "adapters/linux/pipewire/graph.hpp" fail
  "adapters/sim/simulated.cpp"      "core/audio/controller.hpp"       fail
  "ports/port.hpp"                  "core/settings/settings.hpp"      fail
  "app/wiring/desktop.cpp"          "adapters/sim/simulated.hpp"      fail
  "app/commands/status.cpp"         "app/wiring/desktop.hpp"          fail
  "app/application_runner.cpp"      "app/wiring/desktop.hpp"          pass
)

set(failures "")
set(index 0)
while(cases)
  list(POP_FRONT cases file header expected)
  math(EXPR index "${index} + 1")
  set(tree ${WORK}/case-${index})
  file(REMOVE_RECURSE ${tree})
  # A tree that passes: one file a layer, each including what it may.
  file(WRITE ${tree}/runtime/executor.hpp "#pragma once\n")
  file(WRITE ${tree}/ports/port.hpp "#include \"runtime/executor.hpp\"\n")
  file(WRITE ${tree}/core/settings/settings.hpp "#include \"ports/port.hpp\"\n")
  file(WRITE ${tree}/core/audio/controller.hpp "#include \"core/settings/settings.hpp\"\n")
  file(WRITE ${tree}/core/follower/follower.hpp "#include \"core/audio/controller.hpp\"\n")
  file(WRITE ${tree}/core/ui/view_model.hpp "#include \"core/follower/follower.hpp\"\n")
  file(WRITE ${tree}/adapters/linux/pipewire/graph.hpp "#include \"ports/port.hpp\"\n")
  file(WRITE ${tree}/adapters/sim/simulated.hpp "#include \"ports/port.hpp\"\n")
  file(WRITE ${tree}/app/wiring/desktop.hpp "#include \"core/ui/view_model.hpp\"\n")
  file(WRITE ${tree}/app/application_runner.cpp "#include \"app/wiring/desktop.hpp\"\n")
  # The case's own file, added to what is there.
  file(APPEND ${tree}/${file} "#include \"${header}\"\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "pass" AND NOT status EQUAL 0)
    list(APPEND failures "${file} including ${header} was refused:\n${err}")
  elseif(expected STREQUAL "fail")
    if(status EQUAL 0)
      list(APPEND failures "${file} including ${header} passed")
    elseif(NOT err MATCHES "${file}: includes")
      list(APPEND failures "${file} including ${header} was refused without naming it:\n${err}")
    endif()
  endif()
endwhile()

# The same include however it is written: with <>, spaced, inside a conditional.
foreach(form "#include <core/ui/view_model.hpp>" "  #  include \"core/ui/view_model.hpp\"")
  set(tree ${WORK}/forms)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/core/settings/settings.hpp "#pragma once\n#if 1\n${form}\n#endif\n")
  file(WRITE ${tree}/core/ui/view_model.hpp "#include \"core/settings/settings.hpp\"\n")
  file(WRITE ${tree}/core/settings/settings.cpp "#include <vector>\n#include <nlohmann/json.hpp>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "core/settings/settings.hpp: includes core/ui/view_model.hpp")
    list(APPEND failures "'${form}' passed unseen:\n${err}")
  endif()
  if(err MATCHES "settings.cpp")
    list(APPEND failures "a library's header in <> was taken for the project's:\n${err}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "The include check refused every planted include and passed the others")
