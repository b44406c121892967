#!/usr/bin/env bash
# The soak: the program's window connected to the simulated device on the
# virtual cable for SOAK_MINUTES while, every REBOOT_SECONDS, the device is
# rebooted with a WDLP Reboot from the laptop end (zelkorctl command, as a
# technician's panel sends it) and leases again, except that where a
# PULL_SECONDS mark has been passed the cable is pulled instead (the device
# end down for PULL_DOWN_SECONDS, then up). After each of them the technician
# picks the device in the list again and its page opens.
#
# Every SAMPLE_SECONDS one CSV row: seconds since the start, the program's
# resident memory, that of its browser helpers together, its descriptors, the
# device's leases, reboots and the pulls so far. At the end: the program
# lived, every reboot and pull was followed by a lease, memory and
# descriptors did not grow, the device page is shown, every lease the device
# took has its acknowledgement in the trace and every trace line is whole.
# Run under xvfb-run; root expected.
#
#   soak.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM
#   SOAK_MINUTES (30, fractions allowed)  REBOOT_SECONDS (60)  PULL_SECONDS (300)
#   SAMPLE_SECONDS (10)  REBOOT_DOWN_SECONDS (5)  PULL_DOWN_SECONDS (5)
#   REOPEN_SECONDS (45)  how long the device list may take to come back after each
#   SOAK_CSV             where the CSV is copied (also when a check fails)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
need_root
# shellcheck source=laptop_run.sh
. "$here/laptop_run.sh"
laptop_run_setup soak "$1" "$2" "$3"
duration=$(awk -v m="${SOAK_MINUTES:-30}" 'BEGIN { printf "%d", m * 60 }')
reboot_every=${REBOOT_SECONDS:-60}
pull_every=${PULL_SECONDS:-300}
sample_every=${SAMPLE_SECONDS:-10}
pull_down=${PULL_DOWN_SECONDS:-5}
# The list comes back 13-20 s after a reboot or pull on a quiet machine: the
# bound must not shrink with a short run's reboot interval.
reopen_within=${REOPEN_SECONDS:-45}
csv=$work/soak.csv
# Allowed growth from the third quarter of the samples to the last (see grows).
rss_margin_kb=${RSS_MARGIN_KB:-4096}
helpers_margin_kb=${HELPERS_MARGIN_KB:-8192}
fds_margin=${FDS_MARGIN:-2}

extra_cleanup() {
  [ -n "${SOAK_CSV:-}" ] && [ -f "$csv" ] && cp "$csv" "$SOAK_CSV"
  # A program that did not end by Exit leaves its single-instance socket.
  [ -n "${DISPLAY:-}" ] && rm -f "/tmp/tolvik-zelkor-ZELKOR-$(id -u)-_${DISPLAY#*:}"
}

count_of() { grep -c -- "$1" "$2" 2> /dev/null || true; }
more_than() { [ "$(count_of "$2" "$3")" -gt "$1" ]; } # N PATTERN FILE
lines_of() { wc -l < "$1"; }
# A line past the first MARK lines matches; read by awk itself: grep -q in a
# pipe ends before its writer, which pipefail would count as a failure.
after_mark() { # FILE MARK REGEX
  awk -v mark="$2" -v re="$3" 'NR > mark && $0 ~ re { found = 1; exit } END { exit !found }' "$1"
}
device_log=$work/soak.device
program_out=$work/program.out

# One CSV row every SAMPLE_SECONDS while the program lives, for at most the
# soak and two minutes more.
sampler() {
  local started elapsed=0 rest
  started=$(date +%s)
  echo "time,rss_kb,helpers_rss_kb,fds,leases,reboots,pulls" > "$csv"
  while kill -0 "$program" 2> /dev/null && [ $elapsed -le $((duration + 120)) ]; do
    echo "$elapsed,$(rss_kb "$program"),$(descendants_rss_kb "$program"),$(fd_count "$program")\
,$(count_of '^LEASE ' "$device_log"),$(count_of '^REBOOT down' "$device_log"),$(cat "$work/pulls")" >> "$csv"
    elapsed=$((elapsed + sample_every))
    rest=$((started + elapsed - $(date +%s)))
    [ $rest -le 0 ] || sleep $rest
  done
}

# A Reboot the device did not hear (a datagram lost, the device between
# leases) is sent again.
reboot_device() {
  local address before
  address=$(sed -n 's/^LEASE //p' "$device_log" | tail -n 1)
  before=$(count_of '^REBOOT down' "$device_log")
  for _ in 1 2 3 4 5; do
    in_laptop "$work/zelkorctl" command "$address" reboot --adapter "$LAPTOP_IF" > /dev/null 2>&1
    wait_for 3 more_than "$before" '^REBOOT down' "$device_log" && return 0
  done
  return 1
}
pull_cable() {
  cable_unplug
  sleep "$pull_down"
  cable_plug
  echo $(($(cat "$work/pulls") + 1)) > "$work/pulls"
}
# After a reboot or a pull the list comes back; the technician picks the device.
reopen_page() { # MARK (lines of the program's output before the event)
  local deadline=$((SECONDS + reopen_within))
  until after_mark "$program_out" "$1" '^device-list-shown'; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
  sleep 1 # the list's first row is filled in
  open_first_device "$window" "$program_out"
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
before=$(laptop_state)
preset_ini
echo 0 > "$work/pulls"
start_device soak --reboot-seconds "${REBOOT_DOWN_SECONDS:-5}"
start_program program
window_up() { [ -n "$(main_window)" ]; }
check "the window appears" wait_for 60 window_up
window=$(main_window)
check "Not connected is shown" wait_line 30 "$program_out" '^status 201'
sleep 1 # the window settles
click_connect "$window"
check "the device page opens" wait_line 90 "$program_out" '^loaded http://169\.254\.1\.2'
check "the device list is shown" wait_line 30 "$program_out" '^device-list-shown'
check "the device's page opens from the list" open_first_device "$window" "$program_out"

sampler &
pids+=($!)
sampler_pid=$!
start=$SECONDS
events=$work/events # seconds, kind, lines of the device's log and the program's output then, page opened
: > "$events"
for ((tick = reboot_every; tick < duration; tick += reboot_every)); do
  while [ $((SECONDS - start)) -lt $tick ]; do
    kill -0 "$program" 2> /dev/null || break 2
    sleep 1
  done
  at=$((SECONDS - start))
  device_mark=$(lines_of "$device_log")
  program_mark=$(lines_of "$program_out")
  if [ $((tick / pull_every)) -gt "$(cat "$work/pulls")" ]; then
    kind=pull
    pull_cable
  else
    kind=reboot
    reboot_device || kind=reboot-unheard
  fi
  reopen_page "$program_mark" && opened=yes || opened=no
  echo "$at $kind $device_mark $program_mark $opened" >> "$events"
  echo "$at s: $kind; the page opened again: $opened, $((SECONDS - start - at)) s later"
  if [ "$opened" = no ]; then
    echo "  the program's lines since:"; tail -n +$((program_mark + 1)) "$program_out" | sed 's/^/    /'
    echo "  the device's:"; tail -n +$((device_mark + 1)) "$device_log" | sed 's/^/    /'
  fi
done
while [ $((SECONDS - start)) -lt "$duration" ] && kill -0 "$program" 2> /dev/null; do sleep 1; done

check "the program lived through the soak" kill -0 "$program"
planned_pulls=0 planned_reboots=0
for ((tick = reboot_every; tick < duration; tick += reboot_every)); do
  if [ $((tick / pull_every)) -gt $planned_pulls ]; then planned_pulls=$((planned_pulls + 1))
  else planned_reboots=$((planned_reboots + 1)); fi
done
reboots=$(count_of '^REBOOT down' "$device_log")
pulls=$(cat "$work/pulls")
check "the device rebooted $planned_reboots times" test "$reboots" -eq "$planned_reboots"
check "the cable was pulled $planned_pulls times" test "$pulls" -eq "$planned_pulls"
# Each event's lease comes before the next event (or, for the last, the end).
unleased=$(while read -r _ kind device_mark _; do
  after_mark "$device_log" "$device_mark" '^LEASE ' || echo "$kind@$device_mark"
done < "$events")
check "a lease after every reboot and every pull${unleased:+ (none after: $unleased)}" \
  test -z "$unleased"
check "the device page opened again after every reboot and pull" \
  test "$(grep -c ' yes$' "$events")" -eq "$(lines_of "$events")"
page_on_screen() { shot_window "$window" "$work/page.png" && shows_device_page "$work/page.png"; }
check "the device page is shown at the end (screenshot)" wait_for 10 page_on_screen
kill "$sampler_pid" 2> /dev/null
wait "$sampler_pid" 2> /dev/null

# Growth. The first half of the samples is the warm-up: the program's memory
# rises in steps over the first quarter of an hour of reboots (the browser's
# caches and the allocator's arenas reach their working size), then stays level
# (docs/SOAK.md). The rest is cut in two quarters: the lower quartile of the
# last may exceed that of the one before by at most the margin. The lower
# quartile, since the samples swing with each reboot (up while the page loads
# again, down once it is shown): the level they fall back to is what a leak
# raises, whereas how many samples catch a swing varies from quarter to quarter.
column() { tail -n +2 "$csv" | cut -d, -f"$1"; }
quarter() { # COLUMN QUARTER (1 to 4): its samples
  local rows
  rows=$(($(lines_of "$csv") - 1))
  column "$1" | sed -n "$((rows * ($2 - 1) / 4 + 1)),$((rows * $2 / 4))p"
}
lower_quartile() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 3) / 4)] }'; }
grows() { # COLUMN MARGIN
  local before last
  before=$(quarter "$1" 3 | lower_quartile)
  last=$(quarter "$1" 4 | lower_quartile)
  echo "  lower quartile of the third quarter $before, of the last $last (margin $2)"
  [ -n "$before" ] && [ -n "$last" ] && [ "$last" -le $((before + $2)) ]
}
summary() { # NAME COLUMN
  echo "$1: first $(column "$2" | head -n 1), median $(column "$2" | median)," \
    "last $(column "$2" | tail -n 1); lower quartile of each quarter:" \
    "$(for q in 1 2 3 4; do quarter "$2" "$q" | lower_quartile; done | paste -sd ' ')"
}
samples=$(($(lines_of "$csv") - 1))
echo "samples $samples over $((SECONDS - start)) s"
summary "rss-kb" 2
summary "helpers-rss-kb" 3
summary "fds" 4
check "enough samples to judge growth" test "$samples" -ge 12
check "resident memory does not grow" grows 2 "$rss_margin_kb"
check "the browser helpers' memory does not grow" grows 3 "$helpers_margin_kb"
check "descriptors do not grow" grows 4 "$fds_margin"

click_exit "$window"
check "Exit ends the program" wait_for 30 exited "$program"
check "the adapter is back as before" test "$(laptop_state)" = "$before"

# The trace: the device took a lease only from an acknowledgement, and each
# acknowledgement is traced; 30 minutes stay within the two generations.
trace_files=("$work/dhcptrc.bak" "$work/dhcptrc.txt")
traced() { cat "${trace_files[@]}" 2> /dev/null; }
leases=$(count_of '^LEASE ' "$device_log")
acks=$(traced | grep -ac 'Response: hand out the configured IP address')
echo "leases $leases, acknowledgements traced $acks, reboots $reboots, pulls $pulls"
echo "trace bytes $(traced | wc -c) (the two generations hold up to $((2 * 128000)))"
check "every lease's acknowledgement is in the trace" test "$acks" -ge "$leases"
# Whole lines: each begins with its stamp and holds no second one, and the
# files end with a line end.
stamp='\[[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\] '
unstamped=$(traced | grep -acvE "^$stamp")
doubled=$(traced | grep -acE ".$stamp")
check "every trace line is whole (without a stamp: $unstamped, with two: $doubled)" \
  test $((unstamped + doubled)) -eq 0
for file in "${trace_files[@]}"; do
  [ -s "$file" ] || continue
  check "$(basename "$file") ends with a line end" test "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n'
done
stop_pid "$device_pid"
cable_down
finish
