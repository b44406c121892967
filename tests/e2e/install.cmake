# The installed program, and the package, as users and administrators meet them.
add_test(NAME e2e_install_cable
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/install_cable.sh ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:device-sim>)
set_tests_properties(e2e_install_cable PROPERTIES TIMEOUT 600 LABELS "e2e;root;gui;install")
add_test(NAME e2e_package_deb
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/package_deb.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_package_deb PROPERTIES TIMEOUT 900 LABELS "e2e;root;gui;install")
# Both make, and may remove, the group tolvik-zelkor. Both run the program as a
# user, who may not look into the NetworkManager scenario's daemon: the program
# then takes it for the laptop's own and leaves the adapter to it.
set_tests_properties(e2e_install_cable e2e_package_deb PROPERTIES
                     RESOURCE_LOCK "zelkor_group;network_manager_daemon")
