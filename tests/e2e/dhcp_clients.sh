#!/usr/bin/env bash
# Real DHCP clients against `zelkorctl dhcp-serve` on the virtual cable:
# busybox udhcpc, dhcpcd and dhclient get 169.254.1.2; a second hardware
# address gets .3; a third gets nothing until a lease runs out. A second
# cable in another subnet, plugged into the same laptop, is never answered.
#   dhcp_clients.sh ZELKORCTL DHCP_PROBE
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
need_root
work=$(mktemp -d /tmp/zelkor-dhcp-XXXXXX)
cp "$1" "$work/zelkorctl"
probe=$2

export CABLE_SUFFIX="dh$$"
# shellcheck source=cable.sh
source "$here/cable.sh"
OTHER_NS="zl-other-$CABLE_SUFFIX"
OTHER_LAPTOP_IF="zlO${cable_tail}"
OTHER_IF="zlP${cable_tail}"
# A third cable whose laptop end fell back to a link-local address.
LINK_NS="zl-link-$CABLE_SUFFIX"
LINK_LAPTOP_IF="zlK${cable_tail}"
LINK_IF="zlM${cable_tail}"

passed=0
failed=0
server=""
client=""
duid_was_there=0
[ -e /var/lib/dhcpcd/duid ] && duid_was_there=1
rundir_was_there=0
[ -e /run/dhcpcd ] && rundir_was_there=1

cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  cable_extra_down "$OTHER_NS"
  cable_extra_down "$LINK_NS"
  cable_down
  # dhcpcd keeps its lease (and, on first use, the host's DUID) in fixed places.
  rm -f /var/lib/dhcpcd/"$DEVICE_IF".lease /var/lib/dhcpcd/"$DEVICE_IF"-*.lease
  [ "$duid_was_there" = 0 ] && rm -f /var/lib/dhcpcd/duid
  [ "$rundir_was_there" = 0 ] && rmdir /run/dhcpcd 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what"
  fi
}

# A hook per log: the clients call it with a cleaned environment, so the log
# path is written into it. Each event appends one line.
hook() { # LOG: prints the path of a hook script that appends to LOG
  local script="$1.hook"
  cat > "$script" <<EOF
#!/bin/sh
if [ -n "\${reason:-}" ]; then
  echo "\$reason ip=\${new_ip_address:-} mask=\${new_subnet_mask:-} router=\${new_routers:-} dns=\${new_domain_name_servers:-} lease=\${new_dhcp_lease_time:-}" >> "$1"
else
  echo "\$1 ip=\${ip:-} mask=\${subnet:-} router=\${router:-} dns=\${dns:-} lease=\${lease:-}" >> "$1"
fi
EOF
  chmod +x "$script"
  echo "$script"
}

expected_lease() { # ADDRESS LEASE: the line every client must report
  echo "ip=$1 mask=255.255.0.0 router=169.254.1.1 dns=169.254.1.1 lease=$2"
}

udhcpc_once() { # NS IF LOG [TRIES]: one foreground run that quits with or without a lease
  timeout 30 ip netns exec "$1" busybox udhcpc -f -q -n -t "${4:-4}" -T 1 -A 1 \
    -i "$2" -s "$(hook "$3")" >> "$3.out" 2>&1
}

bound_line() { # LOG: the last lease a client reported
  grep -E '^(bound|BOUND|REBOOT|RENEW) ' "$1" 2>/dev/null | tail -n 1 | cut -d' ' -f2-
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
in_laptop ip addr add 169.254.1.1/16 dev "$LAPTOP_IF"

# The second cable: another subnet, on the same laptop, with a client behind it.
cable_extra "$OTHER_NS" "$OTHER_LAPTOP_IF" "$OTHER_IF" 10.77.0.1/24

# The link-local cable: its address starts like IPBIND_0, but its adapter is
# not the one configured.
cable_extra "$LINK_NS" "$LINK_LAPTOP_IF" "$LINK_IF" 169.254.23.7/16

# Two more hardware addresses on the device side of the cable.
ip -n "$DEVICE_NS" link add zlmv2 link "$DEVICE_IF" type macvlan mode bridge
ip -n "$DEVICE_NS" link add zlmv3 link "$DEVICE_IF" type macvlan mode bridge
ip -n "$DEVICE_NS" link set zlmv2 up
ip -n "$DEVICE_NS" link set zlmv3 up

ip netns exec "$LAPTOP_NS" "$work/zelkorctl" dhcp-serve --adapter "$LAPTOP_IF" > "$work/server.txt" 2>&1 &
server=$!
for _ in $(seq 1 50); do
  grep -q "EVENT 1" "$work/server.txt" && break
  sleep 0.2
done
check "the server serves 169.254.1.1 (event 1)" grep -q "EVENT 1" "$work/server.txt"
laptop_mac=$(ip netns exec "$LAPTOP_NS" cat /sys/class/net/"$LAPTOP_IF"/address | tr 'a-f:' 'A-F-')
adapter=$(ip netns exec "$LAPTOP_NS" cat /sys/class/net/"$LAPTOP_IF"/ifindex)
cat > "$work/expected.ini" <<EOF
[General]
ShutDownIncorrect=0
ADAPTER=$adapter   ; Do not modify manualy
IPADDR=169.254.1.1
SUBNETMASK=255.255.0.0
ROUTER_1=169.254.1.1
DNS_1=169.254.1.1
NODETYPE=8
LEASETIME=60
[Settings]
IPBIND_0=169.254.1.1
IPPOOL_0=169.254.1.2-3
[$laptop_mac]
IPADDR=169.254.1.1
AutoConfig=TIME
LEASETIME=604800
EOF
check "the settings file is rebuilt for the direct link" diff "$work/expected.ini" \
  <(sed -E 's#^AutoConfig=[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$#AutoConfig=TIME#' "$work/dhcpsrv.ini")

udhcpc_once "$DEVICE_NS" "$DEVICE_IF" "$work/udhcpc.log"
check "busybox udhcpc gets 169.254.1.2, mask, router, DNS and the 60 s lease" \
  test "$(bound_line "$work/udhcpc.log")" = "$(expected_lease 169.254.1.2 60)"
check "the device's address is reported (event 2)" grep -q "EVENT 2 169.254.1.2" "$work/server.txt"

timeout 40 ip netns exec "$DEVICE_NS" dhcpcd -4 -B -1 -A -t 20 \
  -c "$(hook "$work/dhcpcd.log")" "$DEVICE_IF" > "$work/dhcpcd.out" 2>&1
check "dhcpcd gets 169.254.1.2, mask, router, DNS and the 60 s lease" \
  test "$(bound_line "$work/dhcpcd.log")" = "$(expected_lease 169.254.1.2 60)"
ip -n "$DEVICE_NS" addr flush dev "$DEVICE_IF"
ip -n "$DEVICE_NS" route flush dev "$DEVICE_IF" 2>/dev/null

# dhclient stays to renew: it is ended once bound.
ip netns exec "$DEVICE_NS" dhclient -d -1 -4 -sf "$(hook "$work/dhclient.log")" \
  -lf "$work/dhclient.leases" -pf "$work/dhclient.pid" "$DEVICE_IF" > "$work/dhclient.out" 2>&1 &
client=$!
for _ in $(seq 1 100); do
  grep -q "^BOUND" "$work/dhclient.log" 2>/dev/null && break
  sleep 0.2
done
kill "$client" 2>/dev/null
wait "$client" 2>/dev/null
client=""
check "dhclient gets 169.254.1.2, mask, router, DNS and the 60 s lease" \
  test "$(bound_line "$work/dhclient.log")" = "$(expected_lease 169.254.1.2 60)"

# The pool of two: shorter leases (read live from the file) so one can run out.
sed -i 's/^LEASETIME=60$/LEASETIME=8/' "$work/dhcpsrv.ini"
udhcpc_once "$DEVICE_NS" "$DEVICE_IF" "$work/first.log"
udhcpc_once "$DEVICE_NS" zlmv2 "$work/second.log"
check "a second hardware address gets 169.254.1.3" \
  test "$(bound_line "$work/second.log")" = "$(expected_lease 169.254.1.3 8)"
udhcpc_once "$DEVICE_NS" zlmv3 "$work/third.log" 2
check "a third gets nothing while both leases run" test -z "$(bound_line "$work/third.log")"
check "the server says the pool is empty" grep -q "Auto configuration failed (IP pool empty)" \
  "$work/server.txt"
sleep 8
udhcpc_once "$DEVICE_NS" zlmv3 "$work/third.log"
check "once the first lease ran out, the third gets its address" \
  test "$(bound_line "$work/third.log")" = "$(expected_lease 169.254.1.2 8)"

# The other cable: its requests never reach request processing.
other_mac=$(ip netns exec "$OTHER_NS" cat /sys/class/net/"$OTHER_IF"/address | tr 'a-f' 'A-F' | tr ':' '-')
udhcpc_once "$OTHER_NS" "$OTHER_IF" "$work/other.log" 3
check "a client on an unserved subnet gets no address" test -z "$(bound_line "$work/other.log")"
check "its requests are never processed" bash -c "! grep -q '$other_mac' '$work/server.txt'"
check "its adapter is found but not used" \
  grep -q "Adapter [0-9]* with IP address 10.77.0.1 found but not used" "$work/server.txt"

# The link-local cable on another adapter of the laptop.
ip netns exec "$LINK_NS" "$probe" "$LINK_IF" 02:99:00:00:00:07 1 > "$work/probe-link.txt"
check "a DISCOVER on another adapter's link-local address gets no reply" \
  test ! -s "$work/probe-link.txt"
check "that adapter is found but not used" \
  grep -q "Adapter [0-9]* with IP address 169.254.23.7 found but not used" "$work/server.txt"

# Crafted requests, checked on the wire.
ip netns exec "$DEVICE_NS" "$probe" "$DEVICE_IF" 02:99:00:00:00:01 3 requested=169.254.9.9 \
  > "$work/probe-nak.txt"
check "a refusal is 244 bytes sent as 300, to port 68" \
  grep -qx "reply port=68 length=300 type=6 yiaddr=0.0.0.0" "$work/probe-nak.txt"
printf '[02-99-00-00-00-02]\nIPADDR=169.254.7.7\n' >> "$work/dhcpsrv.ini"
ip netns exec "$DEVICE_NS" "$probe" "$DEVICE_IF" 02:99:00:00:00:02 1 giaddr=10.9.9.9 \
  > "$work/probe-relay.txt"
check "a relayed request is answered to port 67" \
  grep -qx "reply port=67 length=300 type=2 yiaddr=169.254.7.7" "$work/probe-relay.txt"
check "the server's own answer to port 67, heard again, is no request" \
  bash -c "! grep -q 'Invalid request ignored' '$work/server.txt'"
ip netns exec "$DEVICE_NS" "$probe" "$DEVICE_IF" 02:99:00:00:00:02 3 server=169.254.9.9 \
  > "$work/probe-server.txt"
check "a request for another server is refused" \
  grep -qx "reply port=68 length=300 type=6 yiaddr=0.0.0.0" "$work/probe-server.txt"

kill "$server"
wait "$server"
status=$?
server=""
check "SIGTERM stops the server cleanly" test "$status" = 0
check "it says so" grep -q "DHCP Server terminated" "$work/server.txt"

if [ "$failed" != 0 ]; then
  echo "--- server output"
  tr -d '\r' < "$work/server.txt" | tail -n 80
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
