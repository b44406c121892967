# DHCP server scenarios: real clients on the virtual cable (root, namespaces),
# and a probe that sends crafted requests.
add_executable(dhcp_probe ${CMAKE_CURRENT_LIST_DIR}/dhcp_probe.cpp)
set_target_properties(dhcp_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# The disk's own cost of the lease book's durable replace (scripts/bench-dhcp).
add_executable(replace_timing ${CMAKE_CURRENT_LIST_DIR}/replace_timing.cpp)
target_link_libraries(replace_timing PRIVATE zelkor_platform)
set_target_properties(replace_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME e2e_dhcp_clients
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dhcp_clients.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:dhcp_probe>)
set_tests_properties(e2e_dhcp_clients PROPERTIES TIMEOUT 300 LABELS "e2e;root")
