# cpack -G DEB: the package tolvik-zelkor, the install tree under /usr. The
# shared-library dependencies are computed; what the program runs or loads by
# name is listed.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvik-zelkor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvik Zelkor developers")
set(CPACK_PACKAGE_CONTACT "Tolvik Zelkor developers <zelkor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Connects a laptop to a device on the cable and opens the device's pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Sets the network adapter up for a device cabled to it (a fixed address, a DHCP server \
for the device), finds the device and shows its web pages; zelkorctl does the same on a console. \
The executables carry network-administration file capabilities; only members of the group \
tolvik-zelkor may run them (adduser USER tolvik-zelkor).")
# The install script writes the links, the desktop entry and state-folder
# relative to DESTDIR and the prefix /usr: the package is staged that way, not
# by moving the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap and the group for postinst, ip for the adapter, the browser engine's
# helper process.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcap2-bin, adduser | passwd, iproute2, libqt6webenginecore6-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "isc-dhcp-client | dhcpcd-base | udhcpc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/cmake/deb/postinst ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
