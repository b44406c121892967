# The virtual cable: a "laptop" and a "device" network namespace joined by a
# veth pair. Source this file; every name carries a per-run suffix so runs in
# parallel never meet, and cable_down removes exactly what cable_up made.
#
#   cable_up            creates $LAPTOP_NS/$LAPTOP_IF and $DEVICE_NS/$DEVICE_IF, both up,
#                       no addresses (the test decides: static, DHCP, ...)
#   cable_unplug/plug   the device end goes down / up (the cable pulled and put back)
#   cable_down          removes both namespaces (and with them the veth pair)
#   in_laptop CMD...    runs CMD in the laptop namespace; in_device likewise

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

in_laptop() { ip netns exec "$LAPTOP_NS" "$@"; }
in_device() { ip netns exec "$DEVICE_NS" "$@"; }
