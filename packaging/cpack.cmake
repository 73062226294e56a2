# The .deb (CPack's DEB generator) from the same install rules: `cpack -G DEB` in a build dir.
set(CPACK_PACKAGE_NAME comunicacao)
set(CPACK_PACKAGE_VENDOR "Comunicação maintainers")
set(CPACK_PACKAGE_CONTACT "${COMUNICACAO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial terminal: poll an instrument with ENQ and see each reply as one line")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COMUNICACAO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Without the plugin Qt runs through XWayland on a Wayland desktop; with it, natively.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
# The extended description; CPack puts the summary above it as the synopsis. "." is a blank
# line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Comunicação talks to an instrument or controller on a serial (RS-232) port.
Pick a port (COM1 to COM4, which are /dev/ttyS0 to /dev/ttyS3, one of the
machine's serial ports or any device path) and a speed, open the port and
send ENQ with one button: every burst of bytes the device sends back shows
as one new line of a read-only text area, as text, with control names, in
hexadecimal or with arrival times, and can be saved.
.
It also opens loop://, socket://HOST:PORT and rfc2217://HOST:PORT (serial
device servers such as ser2net). The package also holds comunicacao-cli,
the same serial component on a console, for headless machines and scripts.")

include(CPack)
