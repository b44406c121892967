#!/usr/bin/env bash
# Hostile peers on the virtual cable: `zelkorctl connect` (the program's
# preparation machine, DHCP server and WDLP search) serves the simulated
# device; from the device end, COUNT random and broken WDLP datagrams and as
# many DHCP requests (whole and broken, to 169.254.1.1 and broadcast) arrive.
# Afterwards the device still renews its lease and is found again after the
# cable is pulled, and the process's memory and descriptors have not grown.
#
#   hostile_peers.sh ZELKORCTL DEVICE-SIM [COUNT]   (COUNT: 5000 each)
# Prints "datagrams sent N", "DHCP requests read N", "rss-kb BEFORE AFTER" and
# "fds BEFORE AFTER" (RSS_TOLERANCE_KB: 2048).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
need_root
# shellcheck source=laptop_run.sh
. "$here/laptop_run.sh"
# The window is not needed: the laptop_run helpers copy it beside the others.
laptop_run_setup hostile /bin/true "$1" "$2"
count=${3:-5000}
# Resident memory may move by what the allocator keeps back between bursts;
# a leak of even 100 bytes per datagram of 2*COUNT grows past this at 10,000.
rss_tolerance_kb=${RSS_TOLERANCE_KB:-2048}

# Descriptors but the web probe's connection: a made-up client that took a
# lease is probed as the device, one connection at a time, until it answers.
fd_list() {
  local probes fd
  probes=$(in_laptop ss -Htanp "dport = :80" | grep -o "pid=$1,fd=[0-9]*" | cut -d= -f3)
  for fd in /proc/"$1"/fd/*; do
    grep -qx "${fd##*/}" <<< "$probes" || echo "${fd##*/} $(readlink "$fd")"
  done
}
count_of() { grep -c -- "$1" "$2" 2> /dev/null || true; }
at_least() { [ "$(count_of "$2" "$3")" -ge "$1" ]; } # N PATTERN FILE
# Paced (FLOOD_RATE a second, 20000) so most reach the program rather than a
# full receive buffer; bounded in time.
flood() { # SEED FLAGS...: COUNT datagrams from the device end
  timeout 300 ip netns exec "$DEVICE_NS" "$work/device-sim" flood --count "$count" \
    --per-second "${FLOOD_RATE:-20000}" --seed "$@"
}
udhcpc_pid() {
  local pid
  for pid in $(ip netns pids "$DEVICE_NS"); do
    [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = busybox ] && grep -qz udhcpc "/proc/$pid/cmdline" \
      && echo "$pid" && return 0
  done
  return 1
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
preset_ini
start_device hostile
start_connect hostile
check "the device page is reached" wait_line 60 "$work/hostile.out" '"event":"page".*169\.254\.1\.2'
check "the device list (209)" wait_line 30 "$work/hostile.out" '"id":209'
check "the measured process is zelkorctl" test "$(cat "/proc/$connect_pid/comm")" = zelkorctl

rss_start=$(rss_kb "$connect_pid")
# A first round brings the receive paths and the allocator to their working
# size; the second is measured against it.
flood 1 --to 255.255.255.255
flood 2 --to 169.254.1.1 --dhcp
sleep 2
rss_before=$(rss_kb "$connect_pid")
fd_list "$connect_pid" > "$work/fds.before"
started=$SECONDS
flood 3 --to 255.255.255.255
flood 4 --to 169.254.1.1 --dhcp
flood_seconds=$((SECONDS - started))
sleep 2
check "zelkorctl lives through the flood" kill -0 "$connect_pid"
rss_after=$(rss_kb "$connect_pid")
fd_list "$connect_pid" > "$work/fds.after"
echo "datagrams sent $((4 * count)) (measured: $((2 * count)) in ${flood_seconds} s)"
# Some may still be dropped by a full receive buffer before they are read.
echo "DHCP requests read $(count_of 'has recognized an incoming request' "$work/hostile.err")"
echo "rss-kb $rss_before $rss_after (before the first round: $rss_start)"
echo "fds $(wc -l < "$work/fds.before") $(wc -l < "$work/fds.after")"
check "no descriptor more" test "$(wc -l < "$work/fds.after")" -le "$(wc -l < "$work/fds.before")"
diff "$work/fds.before" "$work/fds.after"
check "resident memory flat (within ${rss_tolerance_kb} kB)" \
  test "$((rss_after - rss_before))" -le "$rss_tolerance_kb"
check "no broken OFFER was listed" bash -c "! grep -q 'SN-FLOOD\|02:F1:00:D0' '$work/hostile.out'"

# Still serving the device: a renewed lease, then the cable out and in.
leases=$(count_of '^LEASE 169.254.1.2' "$work/hostile.device")
pages=$(count_of '"event":"page"' "$work/hostile.out")
client=$(udhcpc_pid)
check "the device's DHCP client is found" test -n "$client"
[ -n "$client" ] && kill -USR1 "$client" # udhcpc renews its lease
check "the renewed lease is 169.254.1.2" wait_for 20 at_least $((leases + 1)) '^LEASE 169.254.1.2' \
  "$work/hostile.device"
# A lease the flood's made-up clients took made one of them the current
# device; the renewed lease makes the real one current again and its page opens.
check "the renewed device's page opens" \
  wait_for 60 at_least $((pages + 1)) '"event":"page".*169\.254\.1\.2' "$work/hostile.out"
pages=$(count_of '"event":"page"' "$work/hostile.out")
cable_unplug
check "cable out: 203" wait_line 20 "$work/hostile.out" '"id":203'
cable_plug
check "cable in: the device is found and its page opens again" \
  wait_for 60 at_least $((pages + 1)) '"event":"page".*169\.254\.1\.2' "$work/hostile.out"
stop_pid "$connect_pid"
check "SIGINT still ends connect with 0" test $? -eq 0
cable_down # ends the device too
[ "$failed" -eq 0 ] || tail -n 30 "$work/hostile.err"
finish
