# A voice message on the virtual cable: recorded from a sound server of the
# test's own (a 440 Hz tone), uploaded to the simulated device.
add_test(NAME e2e_voice_cable
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/voice_cable.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl>
                 $<TARGET_FILE:device-sim> ${CMAKE_BINARY_DIR}/shots)
set_tests_properties(e2e_voice_cable PROPERTIES TIMEOUT 300 LABELS "e2e;root;gui")

# File, Exit while the device holds back its answer to the upload.
add_test(NAME e2e_voice_exit
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/voice_exit.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim>)
set_tests_properties(e2e_voice_exit PROPERTIES TIMEOUT 300 LABELS "e2e;root;gui")
