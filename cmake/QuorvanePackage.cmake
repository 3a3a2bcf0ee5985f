# The Debian package (CPack's DEB generator), made by scripts/package from a build configured
# for /usr. Its dependencies are those of the libraries the program links (dpkg-shlibdeps),
# with libmpv, which the in-app player loads at run time, PipeWire, and the QML modules of
# the settings window; mpv with its MPRIS
# plugin is the player the README starts with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <developers@quorvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps the audio output at the native format of the playing track")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvane follows an MPRIS music player on a PipeWire desktop and switches
the output device to the sample rate and bit depth of each track before it
plays, so that the music reaches the device without resampling. It learns
the formats it has seen, tells whether the music reaches the device
untouched, lives in the tray and puts the device back as it was when it
stops.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorvane.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The QML modules the settings window loads at run time, which no linked library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libmpv2, pipewire, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, \
qml6-module-qtqml-workerscript")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireplumber, mpv, mpv-mpris")
# The system's autostart entry is a configuration file the administrator may edit.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/xdg/autostart/quorvane.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
