#!/usr/bin/env bash
# Exit while the device holds back its answer to a voice upload: the program
# records, the simulated device takes the file and waits (--upload-delay), and
# File, Exit ends the program within 2 s, the upload noted as cancelled in the
# trace. Run under xvfb-run; root expected.
#
#   voice_exit.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need_root
. "$here/laptop_run.sh"
sound=$here/../support/sound_server.sh
laptop_run_setup voice-exit "$1" "$2" "$3"
mkdir -p "$work/tmp"
extra_cleanup() { "$sound" stop "$work/sound"; }

recorder() { xdotool search --onlyvisible --name '^Tolvik Voice Recorder$' 2> /dev/null | head -n 1; }
recorder_up() { [ -n "$(recorder)" ]; }
recorder_gone() { [ -z "$(recorder)" ]; }
no_outcome_traced() { ! grep -a 'Voice message ' "$work/dhcptrc.txt" 2> /dev/null | matches .; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
pulse=$("$sound" start "$work/sound") || { echo "0 passed, 1 failed"; exit 1; }
preset_ini
# Far longer than the test: only a cancelled upload lets the program end in time.
start_device voice --upload-delay 120
start_program program PULSE_SERVER="$pulse" PULSE_COOKIE="$work/sound/cookie" TMP="$work/tmp"
connect_and_choose_device

in_device "$work/device-sim" voice --from 169.254.1.2 --seconds 1 \
  --url http://169.254.1.2/upload --part voicefile
check "the recorder opens" wait_for 10 recorder_up
check "the device has the file and holds back its answer" \
  wait_line 20 "$work/voice.device" '^web: upload answer in 120 s'
# The recorder ends once the file is handed on: the upload is not on the GUI thread.
check "the recorder has closed while the device holds its answer" wait_for 5 recorder_gone
check "the upload is still waiting (no outcome traced)" no_outcome_traced

click_exit "$window"
start=$(date +%s%N)
for _ in $(seq 300); do exited "$program" && break; sleep 0.02; done
end=$(date +%s%N)
elapsed_ms=$(((end - start) / 1000000))
echo "Exit during the upload: the program ended ${elapsed_ms} ms after the click"
check "Exit ends the program within 2 s" test "$elapsed_ms" -lt 2000
code=none
exited "$program" && { wait "$program"; code=$?; }
check "with 0" test "$code" = 0
check "the trace says the upload was cancelled" \
  matches -a '^\[.*\] Voice message not sent to http://169.254.1.2/upload: cancelled' \
  "$work/dhcptrc.txt"
check "nothing crashed" test "$(grep -ciE 'segmentation|abort|terminate called' "$work/program.err")" -eq 0

finish
