#!/usr/bin/env bash
# The program killed with SIGKILL at a random moment of a Connect on the
# virtual cable (the simulated device at the far end), KILLS times; after
# each kill the next start with -CHECK_NETWORK must give the adapter back as
# it was (no 169.254.1.1, no default route via it) and the settings file must
# keep every key it held when the kill came, with the repair flag cleared.
# Run under xvfb-run; root expected. Prints "recovered n/N" and, for each
# kill not recovered, what was left.
#
#   crash_recovery.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM
#   KILLS (5)            kills
#   KILL_WINDOW_MS (12000)  the kill comes 0..KILL_WINDOW_MS after Connect
#                        (a Connect reaches the device list, 209, in about 10 s)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need_root
. "$here/laptop_run.sh"
laptop_run_setup crash "$1" "$2" "$3"
kills=${KILLS:-5}
window_ms=${KILL_WINDOW_MS:-12000}

# "section/key" lines of the settings file, sorted.
ini_keys() {
  tr -d '\r' < "$1" | awk '/^\[.*\]$/ { section = $0; next }
    /^[^;=]+=/ { sub(/=.*/, ""); print section "/" $0 }' | sort -u
}
has_static() {
  in_laptop ip -4 -o address show dev "$LAPTOP_IF" | matches 'inet 169\.254\.1\.1/' ||
    in_laptop ip -4 route show default | matches 'via 169\.254\.1\.1 '
}
laptop_empty() { [ -z "$(ip netns pids "$LAPTOP_NS" 2> /dev/null)" ]; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
# The technician's own leased address and gateway (silent here): they must come back.
own_address() {
  in_laptop ip addr add 10.78.0.2/24 dev "$LAPTOP_IF" valid_lft 3600 preferred_lft 3600
  in_laptop ip route add default via 10.78.0.1 dev "$LAPTOP_IF" metric 100
}
own_address
before=$(laptop_state)
recovered=0
for run in $(seq "$kills"); do
  preset_ini "LANGUAGE=1033   ; Do not modify manualy" "LAST_DEVICE=169.254.1.2"
  start_device "d$run"
  start_program "p$run"
  window=
  for _ in $(seq 600); do window=$(main_window) && [ -n "$window" ] && break; sleep 0.1; done
  wait_line 30 "$work/p$run.out" '^status 201' && sleep 1 # the window settles
  click_connect "$window"
  delay=$((RANDOM * 32768 + RANDOM))
  delay=$((delay % (window_ms + 1)))
  sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
  reached=$(grep -o '^status [0-9]*' "$work/p$run.out" | tail -n 1 | cut -d' ' -f2)
  kill -9 "$program"
  wait "$program" 2> /dev/null
  cp "$ini" "$work/ini.killed.$run"
  # Its web engine's helpers go with it; the device is stopped for the next run.
  wait_for 10 laptop_empty
  leftover=$(ip netns pids "$LAPTOP_NS" 2> /dev/null | tr '\n' ' ')
  # shellcheck disable=SC2086 # a list of process ids, split on purpose
  [ -z "$leftover" ] || kill -9 $leftover 2> /dev/null
  # (a background job of a script ignores SIGINT)
  kill "$device_pid" 2> /dev/null
  wait "$device_pid" 2> /dev/null
  ip netns pids "$DEVICE_NS" 2> /dev/null | xargs -r kill -9 2> /dev/null
  (cd "$work" && exec ip netns exec "$LAPTOP_NS" env -u DISPLAY ZELKOR_TOOL_PATH="$work/tools:/usr/sbin:/usr/bin:/sbin:/bin" \
    ./tolvik-zelkor -CHECK_NETWORK) > "$work/check.$run.out" 2>&1
  code=$?
  problems=()
  [ $code -eq 0 ] || problems+=("-CHECK_NETWORK ended with $code")
  [ -z "$leftover" ] || problems+=("processes left after the kill: $leftover")
  has_static && problems+=("the direct-link address or its route stays")
  [ "$(laptop_state)" = "$before" ] || problems+=("the adapter differs: $(laptop_state | tr '\n' ';')")
  lost=$(comm -23 <(ini_keys "$work/ini.killed.$run") <(ini_keys "$ini") | tr '\n' ' ')
  [ -z "$lost" ] || problems+=("keys lost by the repair: $lost")
  for key in "[General]/ADAPTER" "[General]/LANGUAGE"; do
    ini_keys "$ini" | matches -xF "$key" || problems+=("$key lost")
  done
  tr -d '\r' < "$ini" | matches -ix 'ShutDownIncorrect=1' && problems+=("ShutDownIncorrect stays 1")
  # A write cut short leaves its temporary file: litter, not a lost key.
  strays=$(find "$work" -maxdepth 1 -name '.dhcpsrv.ini.tmp-*' | wc -l)
  [ "$strays" -eq 0 ] || echo "kill $run: $strays temporary settings file(s) left beside it"
  if [ ${#problems[@]} -eq 0 ]; then
    recovered=$((recovered + 1))
    echo "kill $run at ${delay} ms (last status ${reached:-none}): recovered"
  else
    echo "kill $run at ${delay} ms (last status ${reached:-none}): NOT recovered"
    printf '  %s\n' "${problems[@]}"
    # The next kill starts from the adapter as it was.
    in_laptop ip -4 addr flush dev "$LAPTOP_IF"
    own_address
  fi
done
echo "recovered $recovered/$kills"
check "every kill recovered" test "$recovered" -eq "$kills"
finish
