# `cpack -G DEB` in the build folder packs the whole install: the panel, the
# suite's programs, the catalogue, the polkit action, the desktop entry and
# icon, the manual page, the AppStream description and the copyright file.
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
Ships the suite's change program and icon search, its about program, the
polkit action for changing entries and the Simplified Chinese catalogue.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
# strip leaves the compilers' .comment and the .note section in; dh_strip
# takes them out, and so does this, once everything is staged.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripNotes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: pkexec for the change program's privilege path
# (Debian 12 ships it as a package of its own). What the change program calls
# otherwise comes from Essential packages, which need no mention.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec")
# The texts are drawn in this font when it is there; Qt falls back to
# another one without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")

# The maintainer scripts keep blacklisted entries blocked through package
# upgrades (a file trigger on /usr/share/applications) and lift every block
# when the suite is removed; the change program does the work.
set(VEK_DEB_CONTROL ${PROJECT_SOURCE_DIR}/packaging/deb)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VEK_DEB_CONTROL}/preinst ${VEK_DEB_CONTROL}/postinst ${VEK_DEB_CONTROL}/prerm
    ${VEK_DEB_CONTROL}/postrm ${VEK_DEB_CONTROL}/triggers
    # The guard agent's autostart entry lies in /etc.
    ${VEK_DEB_CONTROL}/conffiles)
# Scripts 0755, the triggers file 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
