# CPack: one Debian package per install component; Depends are computed from
# the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orlix)
set(CPACK_PACKAGE_VERSION ${ORLIX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarvel")
set(CPACK_PACKAGE_CONTACT "Orlix maintainers <orlix@quarvel.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL service desktop tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarvel.example.org/orlix")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME orlix-service)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME orlix-desktop)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME orlix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)

# Beyond the libraries: systemd runs the service, and its sysusers and
# tmpfiles tools create the user and the folders at installation.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "orlix-service")

set(scripts ${CMAKE_CURRENT_SOURCE_DIR}/debian)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${scripts}/postinst ${scripts}/prerm
                                               ${scripts}/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "call-record collector for KB2 and KB4 devices - engine service
Orlix collects data from KB2 and KB4 serial-to-Ethernet data-buffer devices
(typically fed by the call-record port of a telephone exchange) and stores it
in files.
.
This package runs the engine as the systemd service Orlix_Service under its
own system user, and contains Orlix_ctl, the command-line operator of a
running engine, and Orlix_passwd, which sets the administrator password of a
configuration file. It needs no graphical libraries.")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "call-record collector for KB2 and KB4 devices - operator windows
Orlix collects data from KB2 and KB4 serial-to-Ethernet data-buffer devices
(typically fed by the call-record port of a telephone exchange) and stores it
in files.
.
This package contains Orlix, the operator window with its own engine for one
desktop user; Orlix_client, the operator window for an engine elsewhere (such
as the one of orlix-service); and KB2_Config, the KB2 device configurator and
telephone-exchange emulator.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "call-record collector for KB2 and KB4 devices - device simulator
Orlix collects data from KB2 and KB4 serial-to-Ethernet data-buffer devices
(typically fed by the call-record port of a telephone exchange) and stores it
in files.
.
This package contains devsim, which simulates such devices on the local
network for demonstrations and trials without hardware.")

include(CPack)
