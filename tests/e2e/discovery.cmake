# Discovery on the virtual cable (root: it creates network namespaces).
add_executable(discovery_cable_test discovery_cable_test.cpp ../unit/app/ui_main.cpp)
target_link_libraries(discovery_cable_test PRIVATE zelkor_app zelkor_discovery_ui GTest::gtest)
set_target_properties(discovery_cable_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME e2e_discovery
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/discovery.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim> $<TARGET_FILE:discovery_cable_test>)
set_tests_properties(e2e_discovery PROPERTIES TIMEOUT 300 LABELS "e2e;root;gui")
