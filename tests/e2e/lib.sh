# shellcheck shell=bash
# What every end-to-end scenario script uses. Source it.
#
#   check NAME COMMAND...      runs COMMAND; counts and prints "ok: NAME" or "FAILED: NAME"
#   wait_for SECONDS COMMAND... polls COMMAND every 0.1 s until it succeeds or time runs out
#   exited PID                 the process has ended
#   finish                     prints "N passed, N failed" and returns non-zero on any failure
#   need_root                  without root: says the scenario did not run and why, and ends
#                              with 77, which CTest reports as skipped (SKIP_RETURN_CODE)
#   rss_kb PID                 resident memory of the process (VmRSS, kB)
#   descendants PID            the pids of its children, their children, ...
#   descendants_rss_kb PID     the sum of their resident memory (kB)
#   fd_count PID               its open descriptors
#   cpu_ticks PID              CPU time (user + system, clock ticks) of it and its descendants
#   median                     the median of the numbers on stdin, one a line
#   own_runtime_dir DIR        the user's runtime folder (where the program's single-instance
#                              socket lies, also a killed run's) becomes DIR/run
#   ... | matches GREP-ARGS    grep, quietly, reading all of stdin: grep -q ends at the first
#                              match, and under pipefail the writer's SIGPIPE then fails the
#                              pipe although the line was there

passed=0
failed=0

matches() { grep "$@" > /dev/null; }

check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

exited() { ! kill -0 "$1" 2>/dev/null; }

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  echo "SKIPPED: needs root (network namespaces, address changes, capabilities)"
  exit 77
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2> /dev/null; }

descendants() {
  local child
  # shellcheck disable=SC2013 # the files hold process ids separated by spaces
  for child in $(cat /proc/"$1"/task/*/children 2> /dev/null); do
    echo "$child"
    descendants "$child"
  done
}

descendants_rss_kb() {
  local total=0 pid kb
  for pid in $(descendants "$1"); do
    kb=$(rss_kb "$pid")
    total=$((total + ${kb:-0})) # one that ended meanwhile counts nothing
  done
  echo "$total"
}

fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2> /dev/null | wc -l; }

cpu_ticks() {
  local total=0 pid ticks
  for pid in "$1" $(descendants "$1"); do
    # fields 14 and 15, counted after the command name, which may hold blanks
    ticks=$(sed 's/.*) //' "/proc/$pid/stat" 2> /dev/null | awk '{ print $12 + $13 }')
    total=$((total + ${ticks:-0}))
  done
  echo "$total"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

own_runtime_dir() {
  export XDG_RUNTIME_DIR="$1/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
