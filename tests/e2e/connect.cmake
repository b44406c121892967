# Connect on the virtual cable with the whole simulated device: the window's
# usual course, and zelkorctl connect through the other courses.
add_test(NAME e2e_connect_cable
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/connect_cable.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim> ${CMAKE_BINARY_DIR}/shots)
set_tests_properties(e2e_connect_cable PROPERTIES TIMEOUT 600 LABELS "e2e;root;gui")

# Random and broken WDLP and DHCP datagrams at a running connect: it keeps
# serving the device, memory and descriptors stay flat.
add_test(NAME e2e_hostile_peers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hostile_peers.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim> 5000)
set_tests_properties(e2e_hostile_peers PROPERTIES TIMEOUT 300 LABELS "e2e;root")

# The laptop's other network keeps its traffic while connected: no default
# route on the cable, and an earlier version's one removed by Disconnect.
add_test(NAME e2e_laptop_route
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/laptop_route.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim>)
set_tests_properties(e2e_laptop_route PROPERTIES TIMEOUT 300 LABELS "e2e;root")
