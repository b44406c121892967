#!/usr/bin/env bash
# The laptop's own traffic while it is connected to the device: the laptop end
# is also on another network (its Wi-Fi, say), which holds the default route.
# `zelkorctl connect` puts the cable's end on 169.254.1.1 with no default
# route, so every off-link destination (the internet, the DNS server) still
# leaves by that network, while the device's page, discovery and a command
# work over the cable. A default route via 169.254.1.1 that an earlier
# version left on the adapter is removed by Disconnect. Root expected.
#
#   laptop_route.sh ZELKORCTL DEVICE-SIM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
need_root
# shellcheck source=laptop_run.sh
. "$here/laptop_run.sh"
# The window is not needed: the laptop_run helpers copy it beside the others.
laptop_run_setup route /bin/true "$1" "$2"
WIFI_NS="zl-wifi-$cable_suffix"
WIFI_IF="zlW$cable_tail"
extra_cleanup() { cable_extra_down "$WIFI_NS"; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
cable_extra "$WIFI_NS" "$WIFI_IF" "zlX$cable_tail" 10.91.0.2/24 \
  || { echo "FAILED: the second network"; echo "0 passed, 1 failed"; exit 1; }
ip -n "$WIFI_NS" addr add 10.91.0.1/24 dev "zlX$cable_tail"
# metric 600, as NetworkManager gives a Wi-Fi connection
in_laptop ip route add default via 10.91.0.1 dev "$WIFI_IF" metric 600
leaves_by() { # DESTINATION INTERFACE: the laptop's route to it
  in_laptop ip -4 route get "$1" | matches " dev $2 "
}
no_route_via_cable() { [ -z "$(in_laptop ip -4 route show default dev "$LAPTOP_IF")" ]; }
before=$(laptop_state)
check "before Connect: the internet leaves by the other network" leaves_by 198.51.100.1 "$WIFI_IF"

# 1. Connected: the cable carries only the device's traffic.
preset_ini
start_device usual
start_connect usual
check "the device page is probed and opened" wait_line 60 "$work/usual.out" '"event":"page".*169\.254\.1\.2'
check "the device is found (209)" wait_line 30 "$work/usual.out" '"id":209'
check "the adapter is on 169.254.1.1" \
  bash -c "ip netns exec '$LAPTOP_NS' ip -4 -o address show dev '$LAPTOP_IF' | grep -q 'inet 169\.254\.1\.1/24'"
check "no default route on the adapter" no_route_via_cable
check "the internet still leaves by the other network" leaves_by 198.51.100.1 "$WIFI_IF"
check "so does the DNS server's address" leaves_by 203.0.113.53 "$WIFI_IF"
check "the device is reached by the cable" leaves_by 169.254.1.2 "$LAPTOP_IF"
in_laptop "$work/zelkorctl" command 169.254.1.2 alarm --adapter "$LAPTOP_IF" > "$work/command.out" 2>&1
check "a command is sent" test $? -eq 0
check "and reaches the device" \
  wait_line 10 "$work/usual.device" '^COMMAND host=169\.254\.1\.1 device=169\.254\.1\.2 code=2 '

# 2. An earlier version's default route via 169.254.1.1 (metric 1, ahead of the
#    other network's): Disconnect removes it with the address.
in_laptop ip route add default via 169.254.1.1 dev "$LAPTOP_IF" metric 1
check "the planted route takes the internet to the cable" leaves_by 198.51.100.1 "$LAPTOP_IF"
stop_pid "$connect_pid"
check "Disconnect: connect ends with 0" test $? -eq 0
check "Disconnect: no default route on the adapter" no_route_via_cable
check "Disconnect: the laptop is as before" test "$(laptop_state)" = "$before"
check "Disconnect: the internet leaves by the other network" leaves_by 198.51.100.1 "$WIFI_IF"
stop_pid "$device_pid"

finish
