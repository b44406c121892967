#!/usr/bin/env bash
# The program on a virtual display, as a technician meets it: a repair-only run,
# a wrong access code, the first window with its status page, About, the log
# window, a second start, and Exit. Run under xvfb-run; root expected.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
need_root
program=$1
shots=${2:-/tmp}
mkdir -p "$shots"
work=$(mktemp -d /tmp/zelkor-e2e-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
window_shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
window_gone() { ! window_shown "$1"; }
# Top-level windows, top-most first (the display has no window manager).
stacking() { xwininfo -root -children | grep -o '^ *0x[0-9a-f]*' | tr -d ' '; }
# WINDOW lies above OTHER (decimal ids, as xdotool gives them).
above() {
  local top
  top=$(stacking | grep -m1 -x -e "$(printf '0x%x' "$1")" -e "$(printf '0x%x' "$2")")
  [ "$top" = "$(printf '0x%x' "$1")" ]
}

# The program finds its settings beside itself: give it a folder of its own.
cp "$program" "$work/tolvik-zelkor"
app="$work/tolvik-zelkor"

# 1. A repair-only run with no settings file ends at once, without a display, creating nothing.
start=$SECONDS
env -u DISPLAY "$app" -check_network
rc=$?
check "-CHECK_NETWORK without settings ends with 0" test "$rc" -eq 0
# "At once": no wait on a tool or an adapter (the shortest timeout is 10 s), with room
# for a CPU shared by parallel tests.
check "-CHECK_NETWORK ends at once" test $((SECONDS - start)) -le 8
check "-CHECK_NETWORK creates nothing" test "$(ls "$work")" = "tolvik-zelkor"

# From here on the user has a runtime folder of the run's own.
own_runtime_dir "$work"

# 2. A wrong access code ends the program with 0 before any window.
"$app" -Tolvik &
pid=$!; pids+=("$pid")
check "access-code dialog appears" wait_for 30 window_shown "^Tolvik intern$"
dialog=$(xdotool search --onlyvisible --name "^Tolvik intern$" | head -n 1)
xdotool windowfocus --sync "$dialog" 2>/dev/null
xdotool type --delay 20 "12345"
xdotool key Return
check "wrong code ends the run" wait_for 15 exited "$pid"
wait "$pid"; rc=$?
check "wrong code exit code is 0" test "$rc" -eq 0
check "no main window was made (no trace written)" test ! -e "$work/dhcptrc.txt"

# 3. Without network-administration rights it says so and ends with 0.
ZELKOR_ECHO_STATUS=1 setpriv --bounding-set=-net_admin,-net_raw,-net_bind_service "$app" \
  > "$work/rights.out" &
pid=$!; pids+=("$pid")
check "rights message appears" wait_for 30 window_shown "^Tolvik Zelkor$"
import -window root "$shots/rights.png" 2>/dev/null
box=$(xdotool search --onlyvisible --name "^Tolvik Zelkor$" | head -n 1)
xdotool windowfocus --sync "$box" 2>/dev/null
# The main window has the same title: the box is told by its text (the program
# echoes what it shows), and it is a dialog.
rights_told() {
  grep -q "^message Tolvik Zelkor: .*needs network-administration rights" "$work/rights.out" &&
    grep -qF "sudo setcap cap_net_admin,cap_net_raw,cap_net_bind_service+ep $app" "$work/rights.out"
}
check "it names the rights and how to grant them" rights_told
check "in a dialog box" bash -c "xprop -id $box _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG"
xdotool key Return
check "rights message ends the run" wait_for 15 exited "$pid"
wait "$pid"; rc=$?
check "rights message exit code is 0" test "$rc" -eq 0
check "no main window without rights (no trace written)" test ! -e "$work/dhcptrc.txt"

# 4. A normal start shows "Not connected" on the dark blue page.
"$app" &
pid=$!; pids+=("$pid")
check "main window appears" wait_for 60 window_shown "^Tolvik Zelkor$"
main=$(xdotool search --onlyvisible --name "^Tolvik Zelkor$" | head -n 1)
status_page_painted() {
  import -window root "$shots/start.png" 2>/dev/null || return 1
  local eval
  eval=$(xdotool getwindowgeometry --shell "$main")
  eval "$eval"
  local px=$((X + WIDTH / 2)) py=$((Y + HEIGHT - 40))
  [ "$(convert "$shots/start.png" -format "%[hex:p{$px,$py}]" info:)" = "003366" ] || return 1
  # the light grey heading is there too
  local grey
  grey=$(convert "$shots/start.png" -crop "${WIDTH}x160+${X}+${Y}" +repage \
         -fill black +opaque "#C0C0C0" -fill white -opaque "#C0C0C0" -format "%[fx:mean]" info:)
  awk -v g="$grey" 'BEGIN { exit !(g > 0.002) }'
}
check "status page painted (#036 background, grey heading)" wait_for 60 status_page_painted
check "trace says the sandbox is off as root" grep -q "sandbox is switched off" "$work/dhcptrc.txt"

# 5. About opens with Alt+/ and closes with its OK button.
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key alt+slash
check "About opens with Alt+/" wait_for 15 window_shown "^About zelkor$"
import -window root "$shots/about.png" 2>/dev/null
xdotool key Return
check "About closes with OK" wait_for 15 window_gone "^About zelkor$"

# 6. The log window toggles from the Help menu.
# A menu key opens a popup: a new top-level window above the main window.
open_menu() {
  local before
  before=$(stacking)
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool key "$1"
  # shellcheck disable=SC2317 # called by wait_for
  popup_shown() { [ "$(stacking | head -n 1)" != "$(head -n 1 <<< "$before")" ]; }
  wait_for 10 popup_shown
}
toggle_log() { open_menu alt+h && xdotool key Down Return; }
check "the Help menu opens" toggle_log
check "log window shows" wait_for 15 window_shown "^Log Window$"
import -window root "$shots/log.png" 2>/dev/null
check "the Help menu opens again" toggle_log
check "log window hides" wait_for 15 window_gone "^Log Window$"

# 7. A second start raises the first (from under another window) and ends with 0.
xmessage -name cover -geometry 1280x1024+0+0 cover &
cover_pid=$!; pids+=("$cover_pid")
cover_shown() { cover=$(xdotool search --onlyvisible --name "^cover$" | head -n 1); [ -n "$cover" ]; }
wait_for 10 cover_shown
check "another window covers the first" above "$cover" "$main"
instance_socket() { test -S "$(compgen -G "$XDG_RUNTIME_DIR/tolvik-zelkor-*" | head -n 1)"; }
check "the first listens in the user's runtime folder" instance_socket
"$app"
rc=$?
check "second instance ends with 0" test "$rc" -eq 0
check "first instance still runs" kill -0 "$pid"
check "the first is raised above the cover" wait_for 10 above "$main" "$cover"
kill "$cover_pid"

# 8. Exit ends the run with 0.
check "the File menu opens" open_menu alt+f
xdotool key Return
check "Exit ends the program" wait_for 20 exited "$pid"
wait "$pid"; rc=$?
check "exit code 0" test "$rc" -eq 0
check "Exit leaves nothing in the runtime folder" test -z "$(ls -A "$XDG_RUNTIME_DIR")"

# 9. SIGTERM ends the run as Exit does (with exit code 0). The runtime folder is
# another user's now (as one handed down by sudo -E): the socket goes to /tmp.
chown nobody "$XDG_RUNTIME_DIR"
"$app" &
pid=$!; pids+=("$pid")
check "main window appears again" wait_for 60 window_shown "^Tolvik Zelkor$"
tmp_socket="/tmp/tolvik-zelkor-*-$(id -u)-${DISPLAY//[^A-Za-z0-9_.-]/_}" # a pattern
socket_in_tmp() { test -S "$(compgen -G "$tmp_socket" | head -n 1)"; }
check "another user's runtime folder is not used" wait_for 10 socket_in_tmp
check "nothing was put there" test -z "$(ls -A "$XDG_RUNTIME_DIR")"
kill -TERM "$pid"
check "SIGTERM ends the program" wait_for 20 exited "$pid"
wait "$pid"; rc=$?
check "SIGTERM exit code 0" test "$rc" -eq 0
# shellcheck disable=SC2016 # $0 is the inner shell's: the socket's pattern
check "its socket in /tmp is gone" bash -c '! compgen -G "$0" > /dev/null' "$tmp_socket"

# 10. A runtime folder whose path leaves no room for the socket's name (a socket
# address holds 107 bytes): the socket goes to /tmp, and a second start still
# raises the first and ends (bounded: before, it opened a window of its own).
long_runtime="$work/$(printf '%0100d' 0)"
mkdir -m 700 "$long_runtime"
XDG_RUNTIME_DIR=$long_runtime "$app" &
pid=$!; pids+=("$pid")
check "a long runtime folder path: the window appears" wait_for 60 window_shown "^Tolvik Zelkor$"
check "the socket is in /tmp" wait_for 10 socket_in_tmp
XDG_RUNTIME_DIR=$long_runtime timeout 30 "$app"
check "a second start finds the first and ends with 0" test $? -eq 0
check "one main window" test "$(xdotool search --onlyvisible --name "^Tolvik Zelkor$" | wc -l)" -eq 1
kill -TERM "$pid"
check "it ends on SIGTERM" wait_for 20 exited "$pid"

# 11. No place for a socket at all (the temporary folder's path is too long too):
# the run goes on, and its trace says why a second start would open another window.
XDG_RUNTIME_DIR=$long_runtime TMPDIR=$long_runtime "$app" &
pid=$!; pids+=("$pid")
check "no socket: the window appears" wait_for 60 window_shown "^Tolvik Zelkor$"
no_socket_traced() { grep -q "Single instance: cannot listen on .*; a second start opens another window" "$work/dhcptrc.txt"; }
check "the trace says why" wait_for 10 no_socket_traced
kill -TERM "$pid"
check "it ends on SIGTERM too" wait_for 20 exited "$pid"

finish
