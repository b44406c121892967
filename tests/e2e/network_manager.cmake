# The switch through a real NetworkManager, isolated in the laptop namespace.
add_test(NAME e2e_network_manager
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/network_manager.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim> $<TARGET_FILE:netprep-helper>)
set_tests_properties(e2e_network_manager PROPERTIES TIMEOUT 300 LABELS "e2e;root"
                     RESOURCE_LOCK network_manager_daemon)
