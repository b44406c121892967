# What every end-to-end scenario script uses. Source it.
#
#   check NAME COMMAND...      runs COMMAND; counts and prints "ok: NAME" or "FAILED: NAME"
#   wait_for SECONDS COMMAND... polls COMMAND every 0.1 s until it succeeds or time runs out
#   exited PID                 the process has ended
#   finish                     prints "N passed, N failed" and returns non-zero on any failure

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
