#!/usr/bin/env bash
# A voice message on the virtual cable: the program in the laptop namespace
# with a sound server of the test's own (tests/support/sound_server.sh, a
# 440 Hz tone as the default source, reached through PULSE_SERVER), the
# simulated device asking for recordings and receiving the uploads. Run under
# xvfb-run; root expected.
#
#   voice_cable.sh TOLVIK-ZELKOR DEVICE-SIM SHOTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cable.sh"
. "$here/lib.sh"
. "$here/program.sh"
sound=$here/../support/sound_server.sh

work=$(mktemp -d /tmp/zelkor-voice-XXXXXX)
shots=${3:-$work}
mkdir -p "$shots"
pids=()
cleanup() {
  [ -n "${E2E_KEEP:-}" ] && cp -r "$work" "$E2E_KEEP"
  for pid in "${pids[@]}"; do kill -9 "$pid" 2> /dev/null; done
  "$sound" stop "$work/sound"
  cable_down
  rm -rf "$work"
}
trap cleanup EXIT

cp "$1" "$work/tolvik-zelkor"
cp "$2" "$work/device-sim"
mkdir "$work/tools" "$work/tmp"
# Giving the adapter back at exit starts a DHCP client: a stand-in.
printf '#!/bin/sh\necho "$*" >> %s/dhclient.log\n' "$work" > "$work/tools/dhclient"
chmod +x "$work/tools/dhclient"

recorder() { xdotool search --onlyvisible --name '^Tolvik Voice Recorder$' 2> /dev/null | head -n 1; }
recorder_up() { [ -n "$(recorder)" ]; }
recorder_gone() { [ -z "$(recorder)" ]; }
uploads() { grep -c '^UPLOAD ' "$work/device.out" 2> /dev/null || true; }
uploaded() { [ "$(uploads)" -ge "$1" ]; }
upload_path() { grep '^UPLOAD ' "$work/device.out" | sed -n "${1}p" | sed 's/.* path=//'; }
size_of() { stat -c %s "$1" 2> /dev/null || echo 0; }
ask_for() { # SECONDS: the device on screen asks for a recording
  in_device "$work/device-sim" voice --from 169.254.1.2 --seconds "$1" \
    --url http://169.254.1.2/upload --part voicefile
}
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
pulse=$("$sound" start "$work/sound") || { echo "0 passed, 1 failed"; exit 1; }
index=$(in_laptop cat "/sys/class/net/$LAPTOP_IF/ifindex")
printf '[General]\r\nADAPTER=%s   ; Do not modify manualy\r\n' "$index" > "$work/dhcpsrv.ini"
in_device "$work/device-sim" device --interface "$DEVICE_IF" --store "$work/store" \
  --serial "E2E-0042" --location "Scenario" > "$work/device.out" 2>&1 &
pids+=("$!")
(cd "$work" && exec ip netns exec "$LAPTOP_NS" env PATH="$work/tools:$PATH" ZELKOR_ECHO_STATUS=1 \
  LC_ALL=C.UTF-8 LANGUAGE= PULSE_SERVER="$pulse" PULSE_COOKIE="$work/sound/cookie" \
  TMP="$work/tmp" ./tolvik-zelkor) > "$work/program.out" 2> "$work/program.err" &
program=$!
pids+=("$program")
window_up() { [ -n "$(main_window)" ]; }
check "the window appears" wait_for 60 window_up
window=$(main_window)
click_connect "$window"
check "the device page is open (the device is current)" \
  wait_line 90 "$work/program.out" '^loaded http://169.254.1.2'

# 1. Three seconds, recorded whole.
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

# 2. Ten seconds asked, Escape after about two: what was recorded goes.
ask_for 10
check "stopped: the recorder opens" wait_for 10 recorder_up
sleep 2.6
xdotool windowactivate --sync "$(recorder)" 2> /dev/null || xdotool windowfocus --sync "$(recorder)"
xdotool key Escape
check "stopped: the device receives the upload" wait_for 20 uploaded 2
check "stopped: the recorder has closed" wait_for 5 recorder_gone
second=$(upload_path 2)
check "stopped: between 1 and 4 s of it" \
  test "$(size_of "$second")" -gt $((46 + 8000)) -a "$(size_of "$second")" -lt $((46 + 32000))
check "stopped: 440 Hz in the recording" tone_of "$second"
check "stopped: a second temporary file" test -f "$work/tmp/tmpwav2.wav"

# 3. Asked to end (SIGTERM) in the middle of a recording: the recorder and the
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
