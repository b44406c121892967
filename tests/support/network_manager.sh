# shellcheck shell=bash
# A real NetworkManager for a test, isolated in a network namespace: its own
# system bus (a socket in a folder of the test's), a read-only /sys, and
# private /run, /etc/NetworkManager and /var/lib/NetworkManager bound over the
# host's in a mount namespace of its own. Nothing of the host changes. Source it
# after tests/e2e/lib.sh.
#
#   nm_start NS IF DIR  starts the bus and the daemon in NS, managing only IF;
#                       exports DBUS_SYSTEM_BUS_ADDRESS; waits (10 s at most)
#                       until the daemon shows IF; the daemon's log in DIR/nm.log
#   nm_stop             stops the daemon and the bus by their pids (bounded)
#   nm_saved_dir        the saved profiles' folder (the daemon's keyfile folder)
#   nm_unsaved_dir      where the daemon keeps unsaved profiles
#   nm_saved_hashes     a hash of every file in the saved profiles' folder
#   nm_device_state     the daemon's state of IF (connected, disconnected, ...)
#   nm_active_profile   the name of the profile active on IF ("" when none)
#   nm_office_up NS IF LOWER_NS LOWER_IF
#                       the technician's office network on the same wire: namespace NS
#                       with IF, a macvlan of LOWER_IF (the cable's far end), and dnsmasq
#                       leasing 10.79.0.10-20 without a router; the saved automatic
#                       profile "lap-auto" on the daemon's interface
#   nm_office_down      ends dnsmasq by its pid and removes NS
#   nm_leased           lap-auto is active on the interface with its lease

nm_pid=
nm_bus_pid=
nm_dir=
nm_if=
nm_ns=
nm_office_ns=
nm_dnsmasq_pid=

nm_saved_dir() { echo "$nm_dir/etc/system-connections"; }
nm_unsaved_dir() { echo "$nm_dir/run/NetworkManager/system-connections"; }
nm_saved_hashes() { (cd "$(nm_saved_dir)" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }
nm_device_state() {
  nmcli -t -f DEVICE,STATE device status 2> /dev/null | sed -n "s/^$nm_if:\(.*\)/\1/p"
}
nm_active_profile() {
  nmcli -g GENERAL.CONNECTION device show "$nm_if" 2> /dev/null
}

nm_leased() {
  [ "$(nm_active_profile)" = lap-auto ] &&
    ip -n "$nm_ns" -4 -o address show dev "$nm_if" | matches 'inet 10\.79\.0\.[0-9]*/24 .*dynamic'
}

nm_office_up() {
  nm_office_ns=$1
  local office_if=$2
  ip netns add "$nm_office_ns" || return 1
  ip -n "$3" link add "$office_if" link "$4" type macvlan mode bridge &&
    ip -n "$3" link set "$office_if" netns "$nm_office_ns" &&
    ip -n "$nm_office_ns" link set "$office_if" up &&
    ip -n "$nm_office_ns" address add 10.79.0.1/24 dev "$office_if" || return 1
  # No router: a gateway that answers would keep the program from switching.
  ip netns exec "$nm_office_ns" dnsmasq --no-daemon --port=0 --interface="$office_if" \
    --bind-interfaces --dhcp-range=10.79.0.10,10.79.0.20,10m --dhcp-option=3 \
    --dhcp-leasefile="$nm_dir/leases" --pid-file= > "$nm_dir/dnsmasq.log" 2>&1 &
  nm_dnsmasq_pid=$!
  nmcli connection add type ethernet ifname "$nm_if" con-name lap-auto autoconnect yes \
    ipv4.method auto ipv6.method disabled > /dev/null
}

nm_office_down() {
  [ -n "$nm_dnsmasq_pid" ] && kill "$nm_dnsmasq_pid" 2> /dev/null && wait "$nm_dnsmasq_pid" 2> /dev/null
  nm_dnsmasq_pid=
  [ -n "$nm_office_ns" ] && ip netns del "$nm_office_ns" 2> /dev/null
  nm_office_ns=
  return 0
}

nm_start() {
  local ns=$1
  nm_ns=$1
  nm_if=$2
  nm_dir=$3
  mkdir -p "$nm_dir/dbus" "$nm_dir/run" "$nm_dir/lib" "$nm_dir/etc/system-connections" \
    "$nm_dir/etc/conf.d"
  chmod 700 "$nm_dir/etc/system-connections"
  cat > "$nm_dir/dbus/system.conf" <<CONF
<busconfig><type>system</type><listen>unix:path=$nm_dir/dbus/system_bus_socket</listen>
<auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/>
<allow send_destination="*" eavesdrop="true"/><allow receive_sender="*"/></policy></busconfig>
CONF
  cat > "$nm_dir/etc/NetworkManager.conf" <<CONF
[main]
plugins=keyfile
no-auto-default=*
dns=none
rc-manager=unmanaged
hostname-mode=none
auth-polkit=false
dhcp=internal
[keyfile]
unmanaged-devices=except:interface-name:$nm_if
[connectivity]
enabled=false
CONF
  cp /etc/resolv.conf "$nm_dir/resolv.conf" 2> /dev/null || : > "$nm_dir/resolv.conf"
  ip netns exec "$ns" dbus-daemon --config-file="$nm_dir/dbus/system.conf" --fork \
    --print-pid=3 3> "$nm_dir/dbus/pid" || return 1
  nm_bus_pid=$(cat "$nm_dir/dbus/pid")
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$nm_dir/dbus/system_bus_socket"
  # The daemon leaves addresses behind when it ends: a cold start.
  ip -n "$ns" address flush dev "$nm_if"
  # ip netns exec gives the daemon a mount namespace of its own. With a
  # writable /sys it waits for udev forever.
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid ip netns exec "$ns" bash -c '
    d=$1
    mount --make-rprivate / &&
    mount -o remount,ro /sys &&
    mount --bind "$d/run" /run &&
    mkdir -p /run/NetworkManager &&
    mount --bind "$d/lib" /var/lib/NetworkManager &&
    mount --bind "$d/etc" /etc/NetworkManager &&
    mount --bind "$d/resolv.conf" /etc/resolv.conf &&
    exec NetworkManager --debug --log-level=INFO \
      --config=/etc/NetworkManager/NetworkManager.conf --config-dir=/etc/NetworkManager/conf.d \
      --system-config-dir=/etc/NetworkManager/none \
      --pid-file=/run/NetworkManager/NetworkManager.pid' nm "$nm_dir" > "$nm_dir/nm.log" 2>&1 &
  nm_pid=$!
  local deadline=$((SECONDS + 10))
  until nm_device_state | matches -x 'connected\|disconnected\|unavailable\|connecting.*'; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$nm_pid" 2> /dev/null; then
      echo "NetworkManager did not come up; its log:" >&2
      tail -n 20 "$nm_dir/nm.log" >&2
      return 1
    fi
    sleep 0.05
  done
}

nm_stop() {
  if [ -n "$nm_pid" ]; then
    kill -TERM "$nm_pid" 2> /dev/null
    # kill -0 still succeeds on an unreaped daemon: its state in /proc tells.
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      ps -o stat= -p "$nm_pid" 2> /dev/null | matches -v '^Z' || break
      sleep 0.1
    done
    kill -9 "$nm_pid" 2> /dev/null
    wait "$nm_pid" 2> /dev/null
    nm_pid=
  fi
  if [ -n "$nm_bus_pid" ]; then
    kill -TERM "$nm_bus_pid" 2> /dev/null
    nm_bus_pid=
  fi
  unset DBUS_SYSTEM_BUS_ADDRESS
}
