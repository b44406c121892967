# The whole simulated device (DHCP client, web server, WDLP commands) on the
# virtual cable against the real DHCP server (root: network namespaces).
add_test(NAME e2e_device_sim
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/device_sim.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim>)
set_tests_properties(e2e_device_sim PROPERTIES TIMEOUT 300 LABELS "e2e;root")
