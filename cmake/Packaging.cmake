# `cpack -G DEB` in the build folder packs the whole install: the panel, the
# suite's programs and scripts, the catalogue, the polkit action, the sticky
# result folder and the desktop entry.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vek-programcontrol)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tessavor)
set(CPACK_PACKAGE_CONTACT "Tessavor developers <dev@tessavor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessavor application blacklist panel")
set(CPACK_PACKAGE_DESCRIPTION
"The application-blacklist panel of the Tessavor desktop security suite.
It lists the desktop entries in /usr/share/applications with an on/off
switch; a blacklisted application starts a warning instead of itself.
Ships the suite's change and icon search scripts, its about program, the
polkit action for changing entries and the Simplified Chinese catalogue.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the font the texts are drawn in, pkexec for the change
# script's privilege path, and what the change script calls (bash, flock, coreutils).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-microhei, pkexec | policykit-1 (<< 122), util-linux, coreutils, bash")

# The maintainer scripts keep blacklisted entries blocked through package
# upgrades (a file trigger on /usr/share/applications) and lift every block
# when the suite is removed; the change program does the work.
set(VEK_DEB_CONTROL ${PROJECT_SOURCE_DIR}/packaging/deb)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VEK_DEB_CONTROL}/postinst ${VEK_DEB_CONTROL}/prerm ${VEK_DEB_CONTROL}/postrm
    ${VEK_DEB_CONTROL}/triggers)
# Scripts 0755, the triggers file 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
