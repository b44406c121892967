# zelkorctl as a command-line tool: exit codes, streams, --version, the
# adapters and discover tables, discover --count (root: network namespaces).
add_test(NAME e2e_ctl_cli
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ctl_cli.sh $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim> $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:bare-webview>)
set_tests_properties(e2e_ctl_cli PROPERTIES TIMEOUT 120 LABELS "e2e;root")
