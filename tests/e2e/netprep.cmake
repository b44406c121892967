# Adapter probes and switching on the virtual cable, and the repair after a
# run killed while the adapter was switched.
add_executable(netprep-helper ${CMAKE_CURRENT_LIST_DIR}/netprep_helper.cpp)
target_link_libraries(netprep-helper PRIVATE zelkor_netprep)
set_target_properties(netprep-helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_test(NAME e2e_netprep_cable
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" bash ${CMAKE_CURRENT_LIST_DIR}/netprep_cable.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:netprep-helper>)
set_tests_properties(e2e_netprep_cable PROPERTIES TIMEOUT 180 LABELS "e2e;root;gui")
