# Installs the build into a staging directory and checks that every file lands where the
# desktop and the shells read it. Run as a test:
#   cmake -DBUILD_DIR=<build> -DSTAGE=<directory> -P check_install.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr/local
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  usr/local/bin/quorvane
  # Desktops read autostart entries from /etc/xdg only, whatever the prefix.
  etc/xdg/autostart/quorvane.desktop
  usr/local/share/applications/quorvane.desktop
  usr/local/lib/systemd/user/quorvane.service
  usr/local/share/man/man1/quorvane.1.gz
  usr/local/share/metainfo/com.quorvane.Quorvane.metainfo.xml
  usr/local/share/icons/hicolor/scalable/apps/quorvane.svg
  usr/local/share/doc/quorvane/copyright
  usr/local/share/doc/quorvane/changelog.gz
  usr/local/share/bash-completion/completions/quorvane
  usr/local/share/zsh/site-functions/_quorvane
)
set(missing "")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${STAGE}/${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()
if(EXISTS "${STAGE}/usr/local/etc/xdg/autostart")
  list(APPEND missing "(an autostart entry under the prefix, where no desktop reads it)")
endif()
file(REMOVE_RECURSE "${STAGE}")
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "Not installed where expected:\n  ${text}")
endif()
