#!/usr/bin/env bash
# The switch through a real NetworkManager on the virtual cable: the daemon in
# the laptop namespace on a private bus, managing the laptop end with the
# technician's saved automatic profile, leased by dnsmasq on the same wire.
# Connect switches through the daemon and reaches the device; every way back
# (Disconnect, with the cable pulled, after a SIGKILL, after a set-up made
# without cable, a saved profile that does not autoconnect) gives the saved
# profile back with its lease, activated once, and adds or changes no saved
# profile. When nmcli cannot reach the running daemon the adapter is left
# alone. Root expected: fails, never skips, when the daemon cannot start.
#
#   network_manager.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM NETPREP-HELPER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
# shellcheck source=laptop_run.sh
. "$here/laptop_run.sh"
# shellcheck source=../support/network_manager.sh
. "$here/../support/network_manager.sh"
laptop_run_setup nm "$1" "$2" "$3"
cp "$4" "$work/netprep-helper"
# The programs give their tools a fixed environment; only through the tool seam
# (honoured without capabilities gained at exec) does nmcli get the private bus.
export ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin"

helper_pid=
extra_cleanup() {
  [ -n "$helper_pid" ] && kill -9 "$helper_pid" 2> /dev/null
  nm_office_down
  nm_stop
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
nm_start "$LAPTOP_NS" "$LAPTOP_IF" "$work/nm" || { echo "FAILED: NetworkManager starts"; echo "0 passed, 1 failed"; exit 1; }
# The office network shares the wire from a namespace of its own, so the
# device's own addressing cannot disturb its DHCP server.
nm_office_up "zl-office-$cable_suffix" "zlO$cable_tail" "$DEVICE_NS" "$DEVICE_IF" \
  || { echo "FAILED: the office network"; echo "0 passed, 1 failed"; exit 1; }
own="tolvik-zelkor-$LAPTOP_IF"

# On 169.254.1.1 and with no default route on the adapter: the laptop's other
# traffic stays on its own networks.
switched() {
  in_laptop ip -4 -o address show dev "$LAPTOP_IF" | matches 'inet 169\.254\.1\.1/24' &&
    [ -z "$(in_laptop ip -4 route show default dev "$LAPTOP_IF")" ]
}
unsaved_ours() { find "$(nm_unsaved_dir)" -name "$own*" 2> /dev/null | wc -l; }
# The daemon's own log line for each activation of the saved profile.
activations() { grep -c "starting connection 'lap-auto'" "$work/nm/nm.log"; }
# The device runs in a background subshell, which ignores SIGINT: its
# processes in the device namespace are ended instead.
stop_device() {
  ip netns pids "$DEVICE_NS" | xargs -r kill
  wait_for 5 exited "$device_pid" || ip netns pids "$DEVICE_NS" | xargs -r kill -9
  wait "$device_pid" 2> /dev/null
}
state_is() { [ "$(nm_device_state)" = "$1" ]; }
tool_failed() { grep -q 'GetExitCodeProcess' "$1"; }
# The daemon's DHCP gives up after 45 s: the bound for a lease.
check "the saved profile gets its lease" wait_for 45 nm_leased
saved_before=$(nm_saved_hashes)
saved_kept() { [ "$(nm_saved_hashes)" = "$saved_before" ]; }
check "one saved profile, hashed" test "$(echo "$saved_before" | wc -l)" -eq 1

# 1. Connect switches through the daemon; Disconnect and Exit give the lease back.
preset_ini
start_device usual
start_connect usual
check "Connect reaches the device" wait_line 60 "$work/usual.out" '"event":"page".*169\.254\.1\.2'
check "the laptop end is on 169.254.1.1, no default route on it" switched
profile_field() { nmcli -g "$1" connection show "$own" 2> /dev/null; }
check "our profile never routes by default" test "$(profile_field ipv4.never-default)" = yes
check "and names no gateway" test -z "$(profile_field ipv4.gateway)"
check "through NetworkManager: our profile is active" test "$(nm_active_profile)" = "$own"
check "our profile is unsaved (under /run)" test "$(unsaved_ours)" -eq 1
before_undo=$(activations)
stop_pid "$connect_pid"
check "Disconnect and Exit: connect ends with 0" test $? -eq 0
check "no tool failed on the way back" bash -c "! grep -q GetExitCodeProcess '$work/usual.err'"
check "the saved profile is back with its lease" wait_for 45 nm_leased
check "our profile is gone" test "$(unsaved_ours)" -eq 0
sleep 1 # a second activation would follow within milliseconds
check "the saved profile was activated once" test $(($(activations) - before_undo)) -eq 1
check "no saved profile added or changed" saved_kept
stop_device

# 2. The cable pulled before the undo: giving the adapter back is a success, and
#    the saved profile returns with the cable.
start_device pulled
start_connect pulled
check "cable pulled: Connect reaches the device first" wait_line 60 "$work/pulled.out" '"event":"page".*169\.254\.1\.2'
cable_unplug
check "cable pulled: the daemon sees no carrier" wait_for 15 state_is unavailable
stop_pid "$connect_pid"
check "cable pulled: connect ends with 0" test $? -eq 0
check "cable pulled: no tool failed on the way back" bash -c "! grep -q GetExitCodeProcess '$work/pulled.err'"
check "cable pulled: our profile is gone" test "$(unsaved_ours)" -eq 0
check "cable pulled: no saved profile added or changed" saved_kept
cable_plug
check "cable back: the saved profile with its lease" wait_for 45 nm_leased
check "cable back: still no saved profile added" saved_kept
stop_device

# 3. The program killed mid-run: -CHECK_NETWORK gives the adapter back through the daemon.
flag_is() { tr -d '\r' < "$ini" | matches -ix "ShutDownIncorrect=$1"; }
check_network() { # OUT [VAR=VALUE...]: the repair-only run, without a display
  local out=$1; shift
  in_laptop env -u DISPLAY "$@" "$work/tolvik-zelkor" -CHECK_NETWORK > "$out" 2>&1
}
start_device killed
start_connect killed
check "killed: Connect reaches the device" wait_line 60 "$work/killed.out" '"event":"page".*169\.254\.1\.2'
kill -9 "$connect_pid"; wait "$connect_pid" 2> /dev/null
check "killed: the flag stays 1" flag_is 1
check "killed: the adapter stays switched" switched
check_network "$work/check.out"
check "-CHECK_NETWORK ends with 0" test $? -eq 0
check "-CHECK_NETWORK cleared the flag" flag_is 0
check "-CHECK_NETWORK: the saved profile with its lease" wait_for 45 nm_leased
check "-CHECK_NETWORK: our profile is gone" test "$(unsaved_ours)" -eq 0
check "-CHECK_NETWORK: no saved profile added or changed" saved_kept
stop_device

# 4. The set-up made while the cable was out, undone before it returns.
cable_unplug
check "no cable: the daemon sees no carrier" wait_for 15 state_is unavailable
index=$(in_laptop cat "/sys/class/net/$LAPTOP_IF/ifindex")
in_laptop_background "$work/netprep-helper" switch "$index" > "$work/nocable.out" 2>&1
helper_pid=$!
check "no cable: a switching run is killed" wait_for 30 flag_is 1
kill -9 "$helper_pid"; wait "$helper_pid" 2> /dev/null; helper_pid=
check_network "$work/check-nocable.out"
check "no cable: -CHECK_NETWORK ends with 0" test $? -eq 0
check "no cable: our profile is gone" test "$(unsaved_ours)" -eq 0
check "no cable: no saved profile added or changed" saved_kept
cable_plug
check "no cable: the saved profile with its lease once the cable is back" wait_for 45 nm_leased
check "no cable: still no saved profile added" saved_kept

# 5. nmcli cannot reach the running daemon: the adapter is left to it, not
#    switched with iproute2 behind its back, and the trace says why.
lease_state=$(laptop_state)
nobus="unix:path=$work/no-bus"
in_laptop_background env DBUS_SYSTEM_BUS_ADDRESS="$nobus" "$work/netprep-helper" switch "$index" \
  > "$work/nobus.out" 2>&1
helper_pid=$!
check "no bus: the switching run gets as far as the flag" wait_for 30 flag_is 1
kill -9 "$helper_pid"; wait "$helper_pid" 2> /dev/null; helper_pid=
check "no bus: the trace says the daemon cannot be reached" \
  grep -q "NetworkManager runs but nmcli cannot reach it: $LAPTOP_IF" "$work/nobus.out"
check "no bus: the adapter keeps its lease, untouched" test "$(laptop_state)" = "$lease_state"
rm -f "$work/dhclient.log"
check_network "$work/check-nobus.out" DBUS_SYSTEM_BUS_ADDRESS="$nobus"
check "no bus: -CHECK_NETWORK leaves it untouched too" test "$(laptop_state)" = "$lease_state"
check "no bus: and starts no DHCP client beside the daemon" test ! -e "$work/dhclient.log"
check "no bus: the saved profile still active" nm_leased
check "nothing added to or changed in the saved profiles, all runs" saved_kept

# 6. A saved profile that does not autoconnect: the undo brings it up itself,
#    by its UUID, as nothing else will.
nmcli connection modify lap-auto connection.autoconnect no
saved_before=$(nm_saved_hashes)
in_laptop_background "$work/netprep-helper" switch "$index" > "$work/manual.out" 2>&1
helper_pid=$!
check "no autoconnect: a switching run is killed" wait_for 30 flag_is 1
kill -9 "$helper_pid"; wait "$helper_pid" 2> /dev/null; helper_pid=
check "no autoconnect: switched" switched
check_network "$work/check-manual.out"
check "no autoconnect: -CHECK_NETWORK ends with 0" test $? -eq 0
check "no autoconnect: the saved profile is back with its lease" wait_for 45 nm_leased
check "no autoconnect: no tool failed" bash -c "! grep -q GetExitCodeProcess '$work/check-manual.out'"
check "no autoconnect: our profile is gone" test "$(unsaved_ours)" -eq 0
check "no autoconnect: no saved profile added or changed" saved_kept

finish
