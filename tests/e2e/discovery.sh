#!/usr/bin/env bash
# Discovery on the virtual cable: device-sim in the device namespace answers,
# zelkorctl finds and commands it, and the program's window lists it, hears
# voice requests only from the current device and survives a flood.
# Usage: discovery.sh ZELKORCTL DEVICE_SIM CABLE_TEST
set -u
ctl=$1 sim=$2 cable_test=$3
here=$(cd "$(dirname "$0")" && pwd)
CABLE_SUFFIX=disc$$
source "$here/cable.sh"
# Another network the laptop is on, with a host that claims the device's address.
OFFICE_NS="zl-office-$CABLE_SUFFIX"
OFFICE_LAPTOP_IF="zlO$cable_tail"
OFFICE_IF="zlF$cable_tail"
source "$here/lib.sh"
need_root
work=$(mktemp -d /tmp/zelkor-e2e-discovery-XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  cable_extra_down "$OFFICE_NS"
  cable_down
  rm -rf "$work"
}
trap cleanup EXIT


cable_up || { echo "0 passed, 1 failed"; exit 1; }
ip -n "$LAPTOP_NS" addr add 169.254.1.1/16 dev "$LAPTOP_IF"
ip -n "$DEVICE_NS" addr add 169.254.1.2/16 dev "$DEVICE_IF"
# A second address on the device's side: another host on the cable.
ip -n "$DEVICE_NS" addr add 169.254.1.9/16 dev "$DEVICE_IF"
cable_extra "$OFFICE_NS" "$OFFICE_LAPTOP_IF" "$OFFICE_IF" 169.254.23.7/16
ip -n "$OFFICE_NS" addr add 169.254.1.2/16 dev "$OFFICE_IF"

ip netns exec "$DEVICE_NS" "$sim" serve --location "Front door" --serial SN-42 --type DO-7 --mac 02:00:5e:00:00:2a \
  --port 81 --log "$work/sim.log" >/dev/null &
sim_pid=$!
for _ in $(seq 50); do grep -q READY "$work/sim.log" 2>/dev/null && break; sleep 0.1; done

# 1. zelkorctl discover lists the device, as a table and as JSON.
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --wait 1 >"$work/table" 2>"$work/table.err"
check "discover exits 0" [ $? -eq 0 ]
check "table row" grep -Eq '^169\.254\.1\.2 +81 +DO-7 +SN-42 +Front door$' "$work/table"
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --wait 1 --json >"$work/json" 2>/dev/null
check "json line" grep -q '"address":"169.254.1.2".*"location":"Front door".*"mac":"02:00:5e:00:00:2a","port":81' "$work/json"
check "diagnostics stay off stdout" bash -c "! grep -q 'WDLP Type' '$work/json'"

# 1b. What comes back through the loop is not a device: a local user's responder
#     on the laptop answers the laptop's own DISCOVER, its OFFER leaving by the
#     cable from 169.254.1.1 (and looped back); and a host on the cable that
#     names the laptop's own address.
in_laptop "$sim" serve --location "Looped back" --mac 02:00:5e:00:00:99 --address 169.254.1.77 \
  --log "$work/loop.log" > /dev/null &
loop_pid=$!
in_device "$sim" serve --location "Names the laptop" --mac 02:00:5e:00:00:98 --address 169.254.1.1 \
  --log "$work/names.log" > /dev/null &
names_pid=$!
for _ in $(seq 50); do
  [ "$(cat "$work/loop.log" "$work/names.log" 2>/dev/null | grep -c READY)" -eq 2 ] && break
  sleep 0.1
done
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --wait 1 --json >"$work/loop.json" 2>/dev/null
check "the laptop's responder heard the laptop's DISCOVER" grep -q "DISCOVER host=169.254.1.1" "$work/loop.log"
check "the host naming the laptop answered too" grep -q "DISCOVER host=169.254.1.1" "$work/names.log"
check "the device is listed" grep -q '"location":"Front door"' "$work/loop.json"
check "the looped-back OFFER is not" bash -c "! grep -q 'Looped back' '$work/loop.json'"
check "nor a device at the laptop's address" bash -c "! grep -q 'Names the laptop' '$work/loop.json'"
kill "$loop_pid" "$names_pid" 2>/dev/null
wait "$loop_pid" "$names_pid" 2>/dev/null

# 2. Every command reaches the device naming it in bytes 7 to 10, with its code and parameter.
for pair in alarm:2:10 renew-ip:1:1 reboot:3:1 clear-flash:4:13 clear-log:5:13; do
  IFS=: read -r action code param <<<"$pair"
  in_laptop "$ctl" command 169.254.1.2 "$action" --adapter "$LAPTOP_IF" >/dev/null
  for _ in $(seq 20); do grep -q "code=$code " "$work/sim.log" && break; sleep 0.1; done
  check "command $action" grep -q "COMMAND host=169.254.1.1 device=169.254.1.2 code=$code param=$param name=$action" "$work/sim.log"
done

# 3. Clear errors.
in_laptop "$ctl" command 169.254.1 alarm --adapter "$LAPTOP_IF" 2>/dev/null
check "bad address gives 4" [ $? -eq 4 ]
in_laptop "$ctl" discover --interface no-such-if --wait 0 2>/dev/null
check "bad interface gives 4" [ $? -eq 4 ]
in_laptop python3 -c '
import socket, subprocess, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 57976))
sys.exit(subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL).returncode)' \
  "$ctl" discover --adapter "$LAPTOP_IF" --wait 0
check "busy port gives 5" [ $? -eq 5 ]

# 4. The window on the cable (Xvfb inside the laptop namespace).
DEVICE_NS=$DEVICE_NS OFFICE_NS=$OFFICE_NS LAPTOP_IF=$LAPTOP_IF DEVICE_SIM=$sim SIM_LOCATION="Front door" \
  QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
  in_laptop xvfb-run -a -s "-screen 0 1280x1024x24" "$cable_test" >"$work/cable.out" 2>&1
status=$?
grep -E '^\[ +(OK|FAILED) +\]' "$work/cable.out" | sed 's/^/     /'
check "window on the cable" [ $status -eq 0 ]
[ $status -eq 0 ] || tail -n 40 "$work/cable.out"

finish
