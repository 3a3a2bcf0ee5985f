# add_unit_test(NAME SOURCES ... LIBRARIES ... [LABEL label] [ENVIRONMENT VAR=value])
# One GoogleTest program; every test case becomes a ctest test labelled `unit` unless
# LABEL says otherwise (one label: discovered tests cannot carry a list). The programs of
# `unit` tests are also named in QUORVANE_UNIT_TEST_PROGRAMS, for quorvane_unit_test_target.
include(GoogleTest)
find_package(GTest REQUIRED)

function(add_unit_test name)
  cmake_parse_arguments(ARG "" "LABEL;ENVIRONMENT" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main
                                        quorvane_build_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(properties LABELS "${ARG_LABEL}")
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  if(ARG_LABEL STREQUAL "unit")
    set_property(GLOBAL APPEND PROPERTY QUORVANE_UNIT_TEST_PROGRAMS ${name})
  endif()
endfunction()

# quorvane_unit_test_target(NAME [DEPENDS target...])
# A target that builds what `ctest -L unit` runs and nothing more: the sanitizer builds
# build it rather than everything (benchmarks, integration programs, tools).
function(quorvane_unit_test_target name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_property(programs GLOBAL PROPERTY QUORVANE_UNIT_TEST_PROGRAMS)
  add_custom_target(${name})
  add_dependencies(${name} ${programs} ${ARG_DEPENDS})
endfunction()
