# The device's own pages in the window, driven as a technician would: the
# login dialog, a download, a firmware upload, the script dialogs, denied
# permissions, refused navigations, and two devices one after another.
add_test(NAME e2e_browser_cable
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/browser_cable.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim> ${CMAKE_BINARY_DIR}/shots)
set_tests_properties(e2e_browser_cable PROPERTIES TIMEOUT 600 LABELS "e2e;root;gui")
