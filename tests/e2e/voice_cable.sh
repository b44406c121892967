#!/usr/bin/env bash
# A voice message on the virtual cable: the program in the laptop namespace
# with a sound server of the test's own (tests/support/sound_server.sh, a
# 440 Hz tone as the default source, reached through PULSE_SERVER), the
# simulated device asking for recordings and receiving the uploads. Run under
# xvfb-run; root expected.
#
#   voice_cable.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM SHOTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need_root
. "$here/laptop_run.sh"
sound=$here/../support/sound_server.sh
laptop_run_setup voice "$1" "$2" "$3"
shots=${4:-$work}
mkdir -p "$shots" "$work/tmp"
# Another network the laptop is on, with a host that has the device's address.
OFFICE_NS="zl-office-$cable_suffix"
OFFICE_IF="zlF$cable_tail"
extra_cleanup() {
  "$sound" stop "$work/sound"
  cable_extra_down "$OFFICE_NS"
}

recorder() { xdotool search --onlyvisible --name '^Tolvik Voice Recorder$' 2> /dev/null | head -n 1; }
recorder_up() { [ -n "$(recorder)" ]; }
recorder_gone() { [ -z "$(recorder)" ]; }
uploads() { grep -c '^UPLOAD ' "$work/voice.device" 2> /dev/null || true; }
uploaded() { [ "$(uploads)" -ge "$1" ]; }
upload_path() { grep '^UPLOAD ' "$work/voice.device" | sed -n "${1}p" | sed 's/.* path=//'; }
size_of() { stat -c %s "$1" 2> /dev/null || echo 0; }
ask_for() { # SECONDS [RUNNER [device-sim voice flags...]]: a request naming the device on screen
  local seconds=$1 runner=${2:-in_device}
  shift; [ $# -gt 0 ] && shift
  $runner "$work/device-sim" voice --from 169.254.1.2 --seconds "$seconds" \
    --url http://169.254.1.2/upload --part voicefile "$@"
}
in_office() { ip netns exec "$OFFICE_NS" "$@"; }
# Rising zero crossings per second of the mu-law data (a code with its top
# bit set is a sample of zero or above): the tone's frequency.
tone_of() {
  python3 - "$1" << 'PY'
import sys
data = open(sys.argv[1], "rb").read()[46:]
signs = [b & 0x80 for b in data]
rising = sum(1 for a, b in zip(signs, signs[1:]) if not a and b)
rate = rising * 8000 / max(len(data), 1)
print("tone %.1f Hz" % rate)
sys.exit(0 if 425 < rate < 455 else 1)
PY
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
cable_extra "$OFFICE_NS" "zlO$cable_tail" "$OFFICE_IF" 169.254.23.7/16
in_office ip addr add 169.254.1.2/16 dev "$OFFICE_IF"
pulse=$("$sound" start "$work/sound") || { echo "0 passed, 1 failed"; exit 1; }
preset_ini
start_device voice
start_program program PULSE_SERVER="$pulse" PULSE_COOKIE="$work/sound/cookie" TMP="$work/tmp"
connect_and_choose_device

# 1. Nobody but the device on screen, on the cable, may ask: not another host
#    on the cable naming the device, nor the device's address on another network.
in_device ip addr add 169.254.1.9/16 dev "$DEVICE_IF"
ask_for 3 in_device --source 169.254.1.9
ask_for 3 in_office
refusals() { [ "$(grep -c '^Record request refused' "$work/program.out")" -ge "$1" ]; }
check "another host on the cable is refused" wait_for 5 refusals 1
sleep 1
check "no recorder for another host or another network" recorder_gone
check "one refusal noted (the other network is not even heard)" refusals 1
check "nothing uploaded" test "$(uploads)" -eq 0

# 2. Three seconds, recorded whole.
ask_for 3
check "3 s: the recorder opens" wait_for 10 recorder_up
sleep 1.5
import -window root "$shots/voice-recording.png" 2> /dev/null
check "3 s: the device receives the upload" wait_for 20 uploaded 1
check "3 s: the recorder has closed" wait_for 5 recorder_gone
first=$(upload_path 1)
check "3 s: a full WAV of 24046 bytes" test "$(size_of "$first")" -eq 24046
check "3 s: 440 Hz in the recording" tone_of "$first"
check "3 s: the file stays in TMP" test "$(size_of "$work/tmp/tmpwav1.wav")" -eq 24046

# 3. Ten seconds asked, Escape after about two: what was recorded goes.
ask_for 10
check "stopped: the recorder opens" wait_for 10 recorder_up
sleep 2.6
xdotool windowactivate --sync "$(recorder)" 2> /dev/null || xdotool windowfocus --sync "$(recorder)"
xdotool key Escape
check "stopped: the device receives the upload" wait_for 20 uploaded 2
check "stopped: the recorder has closed" wait_for 5 recorder_gone
second=$(upload_path 2)
# Well short of the ten asked; the upper bound leaves room for a slow Escape on a busy CPU.
check "stopped: between 1 and 8 s of it" \
  test "$(size_of "$second")" -gt $((46 + 8000)) -a "$(size_of "$second")" -lt $((46 + 64000))
check "stopped: 440 Hz in the recording" tone_of "$second"
check "stopped: a second temporary file" test -f "$work/tmp/tmpwav2.wav"

# 4. Asked to end (SIGTERM) in the middle of a recording: the recorder and the
#    window go, the capture device it kept open closes, nothing is sent.
ask_for 10
check "ending: the recorder opens" wait_for 10 recorder_up
sleep 1.5
kill -TERM "$program"
check "ending: the program ends" wait_for 30 exited "$program"
code=none
exited "$program" && { wait "$program"; code=$?; }
check "ending: with 0" test "$code" = 0
check "ending: nothing crashed" test "$(grep -ciE 'segmentation|abort|terminate called' "$work/program.err")" -eq 0
check "ending: no third upload" test "$(uploads)" -eq 2

finish
