# shellcheck shell=bash
# The programs on the laptop end of the virtual cable, for the scenarios that
# run the whole flow. Source it after lib.sh (and need_root), with the built
# programs as arguments; it brings cable.sh and program.sh along, makes the work
# folder and removes it (and every process it started, and the cable) on exit.
#
#   laptop_run_setup NAME TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM
#                       $work with copies of the programs (they read dhcpsrv.ini
#                       beside themselves: $ini) and a stand-in dhclient
#   laptop_state        addresses and routes of the laptop end
#   preset_ini LINE...  dhcpsrv.ini with ADAPTER set to the laptop end, and LINEs
#   start_device NAME FLAGS...   device-sim device, its lines in $work/NAME.device
#   start_program NAME ENV...    the window (ZELKOR_ECHO_STATUS=1), lines in NAME.out
#   connect_and_choose_device    (after start_program program) the window, Connect, the
#                       device page, the list, the device chosen in it: $window is set
#   start_connect NAME  zelkorctl connect --json, its events in NAME.out
#   stop_pid PID        SIGINT, at most 30 s to end
#   extra_cleanup       a function the scenario may define, run first on exit

laptop_run_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=cable.sh
. "$laptop_run_dir/cable.sh"
# shellcheck source=program.sh
. "$laptop_run_dir/program.sh"

pids=()
extra_cleanup() { :; }
laptop_run_cleanup() {
  extra_cleanup
  [ -n "${E2E_KEEP:-}" ] && cp -r "$work" "$E2E_KEEP"
  for pid in "${pids[@]}"; do kill -9 "$pid" 2> /dev/null; done
  cable_down
  rm -rf "$work"
}

laptop_run_setup() {
  work=$(mktemp -d "/tmp/zelkor-$1-XXXXXX")
  trap laptop_run_cleanup EXIT
  cp "$2" "$work/tolvik-zelkor"
  cp "$3" "$work/zelkorctl"
  cp "$4" "$work/device-sim"
  ini="$work/dhcpsrv.ini"
  own_runtime_dir "$work"
  # Giving the adapter back starts a DHCP client: a stand-in records it (no real
  # one may keep running on the laptop end).
  mkdir "$work/tools"
  printf '#!/bin/sh\necho "$*" >> %s/dhclient.log\n' "$work" > "$work/tools/dhclient"
  chmod +x "$work/tools/dhclient"
}

laptop_state() { # addresses (lifetimes count down: left out) and routes of the laptop end
  in_laptop ip -4 -o address show dev "$LAPTOP_IF" | sed 's/ *\(valid\|preferred\)_lft [^ ]*//g'
  in_laptop ip -4 route show table all | grep -v '^\(local\|broadcast\) '
}
# shellcheck disable=SC2120 # the extra lines are optional
preset_ini() { # extra [General] lines...
  local index
  index=$(in_laptop cat "/sys/class/net/$LAPTOP_IF/ifindex")
  printf '[General]\r\nADAPTER=%s   ; Do not modify manualy\r\n' "$index" > "$ini"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >> "$ini"; done
}
device_pid=
start_device() { # NAME device-sim flags...
  local name=$1; shift
  in_device_background "$work/device-sim" device --interface "$DEVICE_IF" \
    --store "$work/$name-store" --serial "E2E-0042" --location "Scenario" "$@" \
    > "$work/$name.device" 2>&1
  device_pid=$!; pids+=("$device_pid")
}
program=
start_program() { # NAME [VAR=VALUE...]: the window, its progress lines in NAME.out
  local name=$1; shift
  # The tools the program runs come from ZELKOR_TOOL_PATH; what Qt hands to the
  # desktop (xdg-open) is still found in PATH.
  (cd "$work" && exec ip netns exec "$LAPTOP_NS" env PATH="$work/tools:$PATH" \
    ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin" ZELKOR_ECHO_STATUS=1 \
    LC_ALL=C.UTF-8 LANGUAGE= "$@" ./tolvik-zelkor) > "$work/$name.out" 2> "$work/$name.err" &
  program=$!; pids+=("$program")
}
window=
main_window_up() { [ -n "$(main_window)" ]; }
connect_and_choose_device() {
  check "the window appears" wait_for 60 main_window_up
  window=$(main_window)
  click_connect "$window"
  check "the device page is open" wait_line 90 "$work/program.out" '^loaded http://169.254.1.2'
  # The device list clears the current device (209); the technician chooses it.
  check "the device list is shown" wait_line 30 "$work/program.out" '^device-list-shown'
  check "the device chosen in the list is current (its page again)" \
    open_first_device "$window" "$work/program.out"
}
stop_pid() { # PID: SIGINT, at most 30 s to end; returns its exit code
  kill -INT "$1" 2> /dev/null
  for _ in $(seq 300); do kill -0 "$1" 2> /dev/null || break; sleep 0.1; done
  kill -9 "$1" 2> /dev/null
  wait "$1" 2> /dev/null
}
connect_pid=
start_connect() { # NAME: zelkorctl connect --json, its events in NAME.out
  (cd "$work" && exec ip netns exec "$LAPTOP_NS" env ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin" \
    ./zelkorctl connect --json) > "$work/$1.out" 2> "$work/$1.err" &
  connect_pid=$!; pids+=("$connect_pid")
}
