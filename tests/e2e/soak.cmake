# The soak, short: the window connected to the simulated device while it
# reboots and the cable is pulled; memory, descriptors and the trace checked
# (scripts/measure-soak runs it for 30 minutes).
add_test(NAME e2e_soak
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
                 bash ${CMAKE_CURRENT_LIST_DIR}/soak.sh $<TARGET_FILE:tolvik-zelkor>
                 $<TARGET_FILE:zelkorctl> $<TARGET_FILE:device-sim>)
# Two reboots and a pull in 75 s. So short a run is still in the warm-up (the
# program's memory rises by about 15 MB before it levels off, docs/SOAK.md) and
# a quarter of it is three samples, one of which may fall into a reconnect:
# here only gross leaks fail the growth checks.
set(soak_short SOAK_MINUTES=1.25 REBOOT_SECONDS=20 PULL_SECONDS=45 SAMPLE_SECONDS=5
    REBOOT_DOWN_SECONDS=3 RSS_MARGIN_KB=20480 FDS_MARGIN=6)
set_tests_properties(e2e_soak PROPERTIES TIMEOUT 300 LABELS "e2e;root;gui"
                     ENVIRONMENT "${soak_short}")
