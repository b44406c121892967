# The program killed at random moments of a Connect; the next start repairs
# the adapter and the settings file keeps its keys (scripts/measure-crash-recovery
# runs it long).
add_test(NAME e2e_crash_recovery
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/crash_recovery.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim>)
set_tests_properties(e2e_crash_recovery PROPERTIES TIMEOUT 300 LABELS "e2e;root;gui"
                     ENVIRONMENT "KILLS=5")
