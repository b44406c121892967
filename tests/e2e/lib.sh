# What every end-to-end scenario script uses. Source it.
#
#   check NAME COMMAND...      runs COMMAND; counts and prints "ok: NAME" or "FAILED: NAME"
#   wait_for SECONDS COMMAND... polls COMMAND every 0.1 s until it succeeds or time runs out
#   exited PID                 the process has ended
#   finish                     prints "N passed, N failed" and returns non-zero on any failure
#   need_root                  without root: says the scenario did not run and why, and ends
#                              with 77, which CTest reports as skipped (SKIP_RETURN_CODE)

passed=0
failed=0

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
