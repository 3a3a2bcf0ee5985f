# Shared compile settings, attached to every target through INTERFACE libraries.

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE -Wall -Wextra -Werror -Wpedantic)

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
