#!/usr/bin/env bash
# The laptop's adapter on a virtual cable: link state as the far end goes down
# and up, the gateway ping, and the repair of an adapter left on the static
# direct-link address by a run killed with SIGKILL: by "-CHECK_NETWORK"
# (without a display, also while another instance is open when the script
# runs under a display) and by "zelkorctl check-network". Root expected.
#
#   netprep_cable.sh TOLVIK-ZELKOR ZELKORCTL NETPREP-HELPER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cable.sh"
. "$here/lib.sh"
need_root

work=$(mktemp -d /tmp/zelkor-netprep-XXXXXX)
chmod 755 "$work"  # the no-rights check runs a copy as nobody
own_runtime_dir "$work"
helper_pid=
gui_pid=
cleanup() {
  [ -n "$helper_pid" ] && kill -9 "$helper_pid" 2>/dev/null
  [ -n "$gui_pid" ] && kill -9 "$gui_pid" 2>/dev/null
  cable_down
  rm -rf "$work"
}
trap cleanup EXIT

# The programs read dhcpsrv.ini beside themselves: a folder of their own.
cp "$1" "$work/tolvik-zelkor"
cp "$2" "$work/zelkorctl"
cp "$3" "$work/netprep-helper"
ini="$work/dhcpsrv.ini"
# A stand-in DHCP client records that it was started (none may run for real here).
mkdir "$work/tools"
printf '#!/bin/sh\necho "$*" >> %s/dhclient.log\n' "$work" > "$work/tools/dhclient"
chmod +x "$work/tools/dhclient"
# Without a display, with the stand-in tools first on the path.
headless_env=(env -u DISPLAY ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin")
in_laptop_env() { in_laptop "${headless_env[@]}" "$@"; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
index=$(in_laptop cat "/sys/class/net/$LAPTOP_IF/ifindex")
link_state() { in_laptop "$work/zelkorctl" adapters --json | grep -o '"link_state":-\?[0-9]*' | grep -o -- '-\?[0-9]*$'; }
link_is() { [ "$(link_state)" = "$1" ]; }
flag_is() { tr -d '\r' < "$ini" | matches -ix "ShutDownIncorrect=$1"; }
network_state() {  # lifetimes count down: left out
  in_laptop ip -4 -o address show dev "$LAPTOP_IF" | sed 's/ *\(valid\|preferred\)_lft [^ ]*//g'
  in_laptop ip -4 route show table main
}

# 1. The adapter list and the link state. The cable's end is a veth: virtual,
# never taken as the only adapter by itself, listed once ADAPTER names it.
check "the virtual cable end is not the sole adapter" test "$(in_laptop "$work/netprep-helper" sole 2>/dev/null)" = "-1"
printf '[General]\r\nADAPTER=%s   ; Do not modify manualy\r\n' "$index" > "$ini"
check "link up: 5" wait_for 5 link_is 5
cable_unplug
check "far end down: 0 (cable out)" wait_for 5 link_is 0
cable_plug
check "far end up again: 5" wait_for 5 link_is 5

# 2. The gateway ping: a gateway that answers, then one that stays silent.
in_device ip addr add 10.77.0.1/24 dev "$DEVICE_IF"
in_laptop ip addr add 10.77.0.2/24 dev "$LAPTOP_IF"
in_laptop ip route add default via 10.77.0.1 dev "$LAPTOP_IF"
in_laptop "$work/zelkorctl" ping --gateway-of "$index" > "$work/ping.out" 2>&1
check "a gateway that answers gives 1" test $? -eq 0
# Each trace message is a line of its own.
ping_traced() { grep -A1 -x "Ping default gateway 10.77.0.1" "$work/ping.out" | matches -x -- "-- Ping succesfull --"; }
check "its trace" ping_traced
in_device ip addr del 10.77.0.1/24 dev "$DEVICE_IF"
start=$SECONDS
in_laptop "$work/zelkorctl" ping --gateway-of "$index" > "$work/ping.out" 2>&1
check "a silent gateway gives 0" test $? -eq 1
check "after three tries of a second" test $((SECONDS - start)) -ge 2
# Without the right to send ICMP (a user without capabilities) the ping says so and gives 0.
in_laptop setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
  "$work/zelkorctl" ping 127.0.0.1 > "$work/ping.out" 2>&1
check "no ICMP socket: the ping fails" test $? -eq 1
check "with the open-handle trace" grep -Pzq '\tUnable to open handle\.\nIcmpCreatefile returned error: [0-9]+\n' "$work/ping.out"
in_laptop ip route flush dev "$LAPTOP_IF"
in_laptop ip addr flush dev "$LAPTOP_IF"

# 3. A run killed after switching; the repair-only run restores the adapter.
# The technician's own (leased) address and gateway must come back exactly.
in_laptop ip addr add 10.78.0.2/24 dev "$LAPTOP_IF" valid_lft 900 preferred_lft 900
in_laptop ip route add default via 10.78.0.1 dev "$LAPTOP_IF" metric 100
before=$(network_state)
printf '[General]\r\nADAPTER=%s   ; Do not modify manualy\r\n' "$index" > "$ini"
# The static direct-link address, without a default route via it (earlier
# versions added one, metric 1: it took the laptop's other traffic to the cable).
has_static_address() { in_laptop ip -4 -o address show dev "$LAPTOP_IF" | matches 'inet 169.254.1.1/24'; }
has_old_route() { in_laptop ip -4 route show default | matches "default via 169.254.1.1 dev $LAPTOP_IF"; }
no_old_route() { ! has_old_route; }
plant_old_route() { in_laptop ip route add default via 169.254.1.1 dev "$LAPTOP_IF" metric "$1"; }
is_static() { has_static_address; }
no_static() { ! has_static_address && ! has_old_route; }
# The flag alone proves nothing (it is written whether the switch worked or not):
# the run is killed only once the adapter is seen switched.
kill_switched_run() {
  in_laptop_background "${headless_env[@]}" "$work/netprep-helper" switch "$index" \
    > "$work/helper.out" 2>&1
  helper_pid=$!
  wait_for 20 flag_is 1 && wait_for 5 is_static
  local switched=$?
  kill -9 "$helper_pid"; wait "$helper_pid" 2>/dev/null; helper_pid=
  return $switched
}
check "a switching run is killed with SIGKILL" kill_switched_run
check "the flag stays 1" flag_is 1
check "the adapter stays static" has_static_address
check "without a default route via itself" no_old_route
# As an earlier version left it: the repair removes that route too.
plant_old_route 1
# Another instance is open (on the display the test runs under, when there is one).
if [ -n "${DISPLAY:-}" ]; then
  in_laptop_background env ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin" "$work/tolvik-zelkor" > /dev/null 2>&1
  gui_pid=$!
  window_shown() { xdotool search --onlyvisible --name "^Tolvik Zelkor$" > /dev/null 2>&1; }
  check "another instance is open" wait_for 60 window_shown
fi
in_laptop_env "$work/tolvik-zelkor" -check_network
check "-CHECK_NETWORK ends with 0, without a display" test $? -eq 0
check "it wrote ShutDownIncorrect=0" flag_is 0
check "addresses and routes are as before" test "$(network_state)" = "$before"
check "the DHCP client was started for the adapter" grep -qx -- "-4 -nw $LAPTOP_IF" "$work/dhclient.log"
in_laptop_env "$work/tolvik-zelkor" -check_network
check "a second -CHECK_NETWORK has nothing to do" test $? -eq 0
check "and changes nothing" test "$(network_state)" = "$before"
if [ -n "$gui_pid" ]; then
  # it started while the repair was pending: its own end repeats it harmlessly
  kill -TERM "$gui_pid"
  gui_ended() { ! kill -0 "$gui_pid" 2>/dev/null; }
  check "the other instance ends on SIGTERM" wait_for 20 gui_ended
  wait "$gui_pid" 2>/dev/null; gui_pid=
  check "its end-of-run repair changed nothing more" test "$(network_state)" = "$before"
  check "and left the flag at 0" flag_is 0
fi

# 4. The same repair from the command line.
check "a second switching run is killed, the adapter static" kill_switched_run
plant_old_route 5 # whatever its metric
in_laptop_env "$work/zelkorctl" check-network > "$work/check.out" 2>&1
check "zelkorctl check-network ends with 0" test $? -eq 0
check "it wrote ShutDownIncorrect=0 too" flag_is 0
check "the static address and its route are gone" no_static
check "and the adapter is as before" test "$(network_state)" = "$before"

# 5. An ADAPTER that no longer exists: nothing to switch, the flag is cleared, no hang.
printf '[General]\r\nADAPTER=9999   ; Do not modify manualy\r\nShutDownIncorrect=1\r\n' > "$ini"
start=$SECONDS
in_laptop_env "$work/tolvik-zelkor" -CHECK_NETWORK
check "a vanished adapter: -CHECK_NETWORK ends with 0" test $? -eq 0
check "at once (no wait on a tool, whose shortest timeout is 10 s)" test $((SECONDS - start)) -le 8
check "the flag is cleared" flag_is 0
check "the cable's adapter is untouched" test "$(network_state)" = "$before"

finish
