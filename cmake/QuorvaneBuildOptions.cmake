# Shared compile settings, attached to every target through INTERFACE libraries.

# Warnings as errors are for developers and CI (scripts/build turns them on): a user's or a
# packager's compiler may warn where ours does not, and that must not stop their build.
option(QUORVANE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QUORVANE_WARNINGS_AS_ERRORS)
  target_compile_options(quorvane_warnings INTERFACE -Werror)
endif()

# The fuzz build: every library instrumented for libFuzzer's coverage feedback and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; fuzz/ links the fuzzer's driver into each
# target. Clang only.
option(QUORVANE_FUZZ "Build the libFuzzer targets in fuzz/ (Clang)" OFF)

# The sanitizer and fuzz builds keep line tables only (-g1): their reports need files and
# lines, and full debug information only adds compile time.
add_library(quorvane_sanitizers INTERFACE)
if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs Clang (for example -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(NOT QUORVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVANE_FUZZ brings its own sanitizers: leave QUORVANE_SANITIZE empty")
  endif()
  # Without the check of calls through a function pointer of another type: Clang 14 cannot
  # emit its prologue data in coroutines instrumented for coverage ("Cannot represent a
  # difference across sections").
  target_compile_options(quorvane_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1 -O1)
  target_link_options(quorvane_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(QUORVANE_SANITIZE STREQUAL "thread")
  target_compile_options(quorvane_sanitizers INTERFACE -fsanitize=thread -g1 -O1)
  target_link_options(quorvane_sanitizers INTERFACE -fsanitize=thread)
elseif(QUORVANE_SANITIZE STREQUAL "address")
  target_compile_options(quorvane_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
  target_link_options(quorvane_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(NOT QUORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The other builds are hardened as Debian hardens its packages (dpkg-buildflags): a stack
# protector, libc's checked variants of its string and memory calls where the build is
# optimised, and relocations resolved at start and then made read-only. The package and the
# tests run the same code, and share one compiler cache.
add_library(quorvane_hardening INTERFACE)
if(QUORVANE_SANITIZE STREQUAL "" AND NOT QUORVANE_FUZZ)
  target_compile_options(quorvane_hardening INTERFACE -fstack-protector-strong)
  target_compile_definitions(quorvane_hardening INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(quorvane_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

add_library(quorvane_build_options INTERFACE)
target_link_libraries(quorvane_build_options INTERFACE quorvane_warnings quorvane_sanitizers
                                                       quorvane_hardening)
