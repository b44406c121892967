# shellcheck shell=bash
# The virtual cable: a "laptop" and a "device" network namespace joined by a
# veth pair. Source this file; every name carries a per-run suffix so runs in
# parallel never meet, and cable_down removes exactly what cable_up made.
#
#   cable_up            creates $LAPTOP_NS/$LAPTOP_IF and $DEVICE_NS/$DEVICE_IF, both up,
#                       no addresses (the test decides: static, DHCP, ...)
#   cable_unplug/plug   the device end goes down / up (the cable pulled and put back)
#   cable_down          removes both namespaces (and with them the veth pair)
#   in_laptop CMD...    runs CMD in the laptop namespace; in_device likewise
#   in_laptop_background CMD...  in_laptop in the background, $! being CMD's own pid;
#                                in_device_background likewise
#   cable_extra NS LAPTOP_END FAR_END ADDR/LEN
#                       one more cable from the laptop to a namespace NS made for it
#                       (another network the laptop is on), the laptop end holding ADDR;
#                       cable_extra_down NS removes it

cable_suffix=${CABLE_SUFFIX:-$$}
LAPTOP_NS="zl-laptop-$cable_suffix"
DEVICE_NS="zl-device-$cable_suffix"
cable_tail=$(printf '%s' "$cable_suffix" | tail -c 8)
LAPTOP_IF="zlL$cable_tail"
DEVICE_IF="zlD$cable_tail"

cable_up() {
  ip netns add "$LAPTOP_NS" || return 1
  ip netns add "$DEVICE_NS" || { ip netns del "$LAPTOP_NS"; return 1; }
  ip link add "$LAPTOP_IF" netns "$LAPTOP_NS" type veth peer name "$DEVICE_IF" netns "$DEVICE_NS" \
    || { cable_down; return 1; }
  ip -n "$LAPTOP_NS" link set lo up
  ip -n "$DEVICE_NS" link set lo up
  ip -n "$LAPTOP_NS" link set "$LAPTOP_IF" up
  ip -n "$DEVICE_NS" link set "$DEVICE_IF" up
}

cable_unplug() { ip -n "$DEVICE_NS" link set "$DEVICE_IF" down; }
cable_plug() { ip -n "$DEVICE_NS" link set "$DEVICE_IF" up; }

cable_down() {
  ip netns pids "$LAPTOP_NS" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns pids "$DEVICE_NS" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns del "$LAPTOP_NS" 2>/dev/null
  ip netns del "$DEVICE_NS" 2>/dev/null
  return 0
}

cable_extra() {
  ip netns add "$1" || return 1
  ip link add "$2" netns "$LAPTOP_NS" type veth peer name "$3" netns "$1" || return 1
  ip -n "$LAPTOP_NS" addr add "$4" dev "$2"
  ip -n "$LAPTOP_NS" link set "$2" up
  ip -n "$1" link set lo up
  ip -n "$1" link set "$3" up
}

cable_extra_down() {
  ip netns pids "$1" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns del "$1" 2>/dev/null
  return 0
}

in_laptop() { ip netns exec "$LAPTOP_NS" "$@"; }
in_device() { ip netns exec "$DEVICE_NS" "$@"; }
# In the background, with $! the command's own pid: a function put in the
# background runs in a subshell, which ignores SIGINT and dies of SIGTERM or
# SIGKILL alone, leaving the command running.
in_laptop_background() { (exec ip netns exec "$LAPTOP_NS" "$@") & }
in_device_background() { (exec ip netns exec "$DEVICE_NS" "$@") & }
