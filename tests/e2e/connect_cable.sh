#!/usr/bin/env bash
# Connect on the virtual cable, the whole way: the program (and `zelkorctl
# connect`, the same machine on a console) in the laptop namespace, the
# simulated device with its real DHCP client (udhcpc) and web server in the
# device namespace. Run under xvfb-run; root expected.
#
#   connect_cable.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM SHOTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need_root
. "$here/laptop_run.sh"
laptop_run_setup connect "$1" "$2" "$3"
shots=${4:-$work}
mkdir -p "$shots"

statuses() { grep -o '"id":[0-9]*' "$1" | cut -d: -f2 | tr '\n' ' ' | sed 's/ $//'; }
count() { grep -c -- "$1" "$2" 2> /dev/null || true; }
at_least() { [ "$(count "$2" "$3")" -ge "$1" ]; } # N PATTERN FILE

# 1. The usual course, in the program's window. The device's web server comes
#    up 3 s after its lease: the page may only open once it answers.
cable_up || { echo "0 passed, 1 failed"; exit 1; }
before=$(laptop_state)
preset_ini
start_device usual --web-delay 3000
start_program program
window_up() { [ -n "$(main_window)" ]; }
check "the window appears" wait_for 60 window_up
window=$(main_window)
check "Not connected is shown" wait_line 30 "$work/program.out" '^status 201'
click_connect "$window"
check "the device list is reached (209)" wait_line 90 "$work/program.out" '^status 209'
check "statuses in order: 201 204 207 205 208 209" \
  test "$(grep -o '^status [0-9]*' "$work/program.out" | cut -d' ' -f2 | tr '\n' ' ')" = "201 204 207 205 208 209 "
check "the DHCP server started (event 1 asked for the device search)" grep -q "DHCP Server started" "$work/dhcptrc.txt"
check "the device leased 169.254.1.2 with udhcpc" grep -q "^LEASE 169.254.1.2$" "$work/usual.device"
check "the page opened once the web server answered" \
  test "$(grep -m1 -oE '^(loaded|load-failed) http://169.254.1.2' "$work/program.out")" = "loaded http://169.254.1.2"
check "the device served its page to the laptop" grep -q "^HTTP GET /zelkor from 169.254.1.1" "$work/usual.device"
check "the pane with the device is shown after 208" \
  test "$(grep -n -m1 '^device-list-shown' "$work/program.out" | cut -d: -f1)" -gt \
       "$(grep -n -m1 '^status 208' "$work/program.out" | cut -d: -f1)"
check "choosing the device opens its page again" open_first_device "$window" "$work/program.out"
page_on_screen() { shot_window "$window" "$shots/device-page.png" && shows_device_page "$shots/device-page.png"; }
check "the device page is on the screen (screenshot)" wait_for 10 page_on_screen
# Disconnect, then Exit: the adapter is given back exactly as it was.
click_disconnect "$window"
last_status_is() { [ "$(grep -o '^status [0-9]*' "$work/program.out" | tail -n 1)" = "status $1" ]; }
check "Disconnect hides the list" wait_line 30 "$work/program.out" '^device-list-hidden'
check "Disconnect ends the run: Not connected again" wait_for 30 last_status_is 201
click_exit "$window"
check "Exit ends the program" wait_for 30 exited "$program"
check "the adapter is back as before (addresses, routes)" test "$(laptop_state)" = "$before"
check "automatic addressing was asked for" grep -q "$LAPTOP_IF" "$work/dhclient.log"
stop_pid "$device_pid"
cable_down

# 2. A local network (a gateway answers) with a near-miss LAST_DEVICE: no
#    server, the adapter untouched, the device listed but not preselected.
gateway_setup() {
  in_device ip addr add 10.77.0.1/24 dev "$DEVICE_IF"
  in_laptop ip addr add 10.77.0.2/24 dev "$LAPTOP_IF"
  in_laptop ip route add default via 10.77.0.1 dev "$LAPTOP_IF"
}
cable_up
gateway_setup
before=$(laptop_state)
preset_ini "LAST_DEVICE=10.77.0.12"
start_device local --dhcp none --address 10.77.0.1
check "the device is up on the local network" wait_line 10 "$work/local.device" '^WEB '
start_connect local
check "local network: the device list is reached" wait_line 30 "$work/local.out" '"id":209'
sleep 2
check "local network: 204 208 209, no 207 or 205" test "$(statuses "$work/local.out")" = "204 208 209"
check "local network: no DHCP server" test "$(count "DHCP Server started" "$work/local.err")" -eq 0
check "local network: one DISCOVER (the list's own)" \
  test "$(count '^DISCOVER host=10.77.0.2' "$work/local.device")" -eq 1
check "a near-miss LAST_DEVICE opens no page" test "$(count '"event":"page"' "$work/local.out")" -eq 0
check "local network: the adapter untouched while connected" test "$(laptop_state)" = "$before"
stop_pid "$connect_pid"
check "local network: SIGINT ends connect with 0" test $? -eq 0
check "local network: the adapter untouched after" test "$(laptop_state)" = "$before"

# 3. The same with the device stored as LAST_DEVICE: it is chosen when it
#    answers and its page opens (the machine's new-device step).
preset_ini "LAST_DEVICE=10.77.0.1"
start_connect last
check "LAST_DEVICE: the device page opens" wait_line 30 "$work/last.out" '"event":"page".*10\.77\.0\.1'
check "LAST_DEVICE: the page follows the device list" \
  test "$(grep -n -m1 '"event":"page"' "$work/last.out" | cut -d: -f1)" -gt \
       "$(grep -n -m1 '"id":208' "$work/last.out" | cut -d: -f1)"
stop_pid "$connect_pid"
stop_pid "$device_pid"
cable_down

# 4. zelkorctl connect on the direct cable: cable out and in, then SIGINT.
cable_up
before=$(laptop_state)
preset_ini
start_device plug
start_connect plug
check "connect --json reaches the device page" wait_line 60 "$work/plug.out" '"event":"page".*169\.254\.1\.2'
check "connect --json: the device list" wait_line 30 "$work/plug.out" '"id":209'
cable_unplug
check "cable out: 203" wait_line 20 "$work/plug.out" '"id":203'
check "cable out: the server stopped" wait_line 20 "$work/plug.err" 'DHCP Server terminated'
check "cable out: the list is hidden" wait_line 20 "$work/plug.out" 'device-list-hidden'
cable_plug
check "cable in: a new server" wait_for 30 at_least 2 "DHCP Server started" "$work/plug.err"
check "cable in: the device page again" wait_for 60 at_least 2 '"event":"page"' "$work/plug.out"
check "205 once per run" test "$(count '"id":205' "$work/plug.out")" -eq 1
stop_pid "$connect_pid"
check "connect: SIGINT ends it with 0" test $? -eq 0
check "connect: the run ended" grep -q '"event":"ended"' "$work/plug.out"
check "connect: the adapter is back as before" test "$(laptop_state)" = "$before"
stop_pid "$device_pid"
cable_down

# 5. Disconnect while the probe waits for the device's web server (20 s away):
#    the run ends after the probe, the adapter is back as before.
cable_up
before=$(laptop_state)
preset_ini
start_device slow --web-delay 20000
start_connect slow
check "slow web server: the device leased" wait_line 40 "$work/slow.device" '^LEASE 169.254.1.2'
sleep 1
stop_pid "$connect_pid"
check "Disconnect during the probe: connect ends with 0" test $? -eq 0
check "Disconnect during the probe: no device page" test "$(count '"event":"page"' "$work/slow.out")" -eq 0
check "Disconnect during the probe: the adapter is back as before" test "$(laptop_state)" = "$before"
stop_pid "$device_pid"
cable_down

# 6. A leftover lease beside 169.254.1.1 on the laptop end: the settings are
#    rebuilt for 169.254.1.1 and the .2-.3 pool, and the device is reached.
cable_up
in_laptop ip addr add 169.254.77.7/16 dev "$LAPTOP_IF"
preset_ini
start_device leftover
start_connect leftover
check "leftover lease: the device page" wait_line 60 "$work/leftover.out" '"event":"page".*169\.254\.1\.2'
check "leftover lease: served from 169.254.1.1" grep -q "^IPBIND_0=169.254.1.1" "$ini"
check "leftover lease: the pool is .2-.3" grep -q "^IPPOOL_0=169.254.1.2-3" "$ini"
stop_pid "$connect_pid"
stop_pid "$device_pid"
cable_down

finish
