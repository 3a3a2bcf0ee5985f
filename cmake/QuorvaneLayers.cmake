# The dependency rule on the link graph, checked when the project is configured: a library
# may link only the project's libraries of the layers below it.

# The project's own libraries that `target` links, directly or through others.
function(_quorvane_linked_libraries target result)
  set(found "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${current} ${property})
      if(NOT libraries)
        continue()
      endif()
      foreach(library IN LISTS libraries)
        # A static library hands its private links on as $<LINK_ONLY:name>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" library "${library}")
        if(library MATCHES "^quorvane_" AND TARGET ${library} AND NOT library IN_LIST found)
          list(APPEND found ${library})
          list(APPEND pending ${library})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# quorvane_check_links(target [ALLOWED library...])
# Stops the configuration when `target` links one of the project's libraries other than
# ALLOWED and the build options.
function(quorvane_check_links target)
  cmake_parse_arguments(ARG "" "" "ALLOWED" ${ARGN})
  set(allowed ${ARG_ALLOWED} quorvane_build_options quorvane_warnings quorvane_sanitizers
              quorvane_hardening)
  _quorvane_linked_libraries(${target} linked)
  foreach(library IN LISTS linked)
    # Libraries that CMake makes for the target itself (Qt's resources) are part of it.
    string(FIND "${library}" "${target}_" ownPrefix)
    if(NOT library IN_LIST allowed AND NOT ownPrefix EQUAL 0)
      message(FATAL_ERROR "${target} links ${library}, which the dependency rule forbids "
                          "(allowed: ${ARG_ALLOWED})")
    endif()
  endforeach()
endfunction()
