# Shared compile settings, attached to every target through INTERFACE libraries.

# Warnings as errors are for developers and CI (scripts/build turns them on): a user's or a
# packager's compiler may warn where ours does not, and that must not stop their build.
option(QUORVANE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QUORVANE_WARNINGS_AS_ERRORS)
  target_compile_options(quorvane_warnings INTERFACE -Werror)
endif()

add_library(quorvane_sanitizers INTERFACE)
if(QUORVANE_SANITIZE STREQUAL "thread")
  target_compile_options(quorvane_sanitizers INTERFACE -fsanitize=thread -g -O1)
  target_link_options(quorvane_sanitizers INTERFACE -fsanitize=thread)
elseif(QUORVANE_SANITIZE STREQUAL "address")
  target_compile_options(quorvane_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g)
  target_link_options(quorvane_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(NOT QUORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

add_library(quorvane_build_options INTERFACE)
target_link_libraries(quorvane_build_options INTERFACE quorvane_warnings quorvane_sanitizers)
