#!/usr/bin/env bash
# The installed program as a technician runs it: cmake --install into a
# temporary prefix, started from its desktop entry's folder as an unprivileged
# user with only the file capabilities, in the laptop namespace of the virtual
# cable. It switches the adapter, its browser runs sandboxed, it keeps its
# state in the install's state folder, a SIGKILL leaves the crash flag there
# and the next start gives the adapter back. Started from a terminal in
# another folder, it still finds its language folders. The user is in the group
# tolvik-zelkor (outside it the programs do not start), and what the user's
# environment names (a browser switch, a tool folder, a DHCP client script)
# gets none of the program's rights. Run under xvfb-run; root expected.
#
#   install_cable.sh BUILD-DIR DEVICE-SIM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
. "$here/laptop_run.sh"
. "$here/install.sh"
build=$1
keep_group_state
extra_cleanup() { drop_group_if_new; }
laptop_run_setup install "$build/bin/tolvik-zelkor" "$build/bin/zelkorctl" "$2"
chmod 755 "$work"
prefix=$work/prefix
root=$prefix/lib/tolvik-zelkor
state=$prefix/var/lib/tolvik-zelkor
ini=$state/dhcpsrv.ini

check "cmake --install into a temporary prefix" install_tree "$build" "$prefix"
check_installed_tree "$root" "$prefix" "$state"
outsider_refused() { [[ $(as_outsider sh -c "$1 --version" 2>&1) == *"Permission denied"* ]]; }
check "outside the group the shell may not start it" outsider_refused "$root/zelkorctl"
user_home "$work"
# The stand-in DHCP client also notes its environment and ambient capabilities.
cat > "$work/tools/dhclient" <<SCRIPT
#!/bin/sh
echo "\$*" >> $work/dhclient.log
/usr/bin/tr '\\0' '\\n' < /proc/\$\$/environ > $work/dhclient.env
/usr/bin/awk '/^CapAmb:/ { print \$2 }' /proc/\$\$/status > $work/dhclient.caps
SCRIPT
touch "$work/dhclient.log" "$work/dhclient.env" "$work/dhclient.caps"
chmod 666 "$work/dhclient.log" "$work/dhclient.env" "$work/dhclient.caps"
# A user's own tool folder and DHCP client script, never to run with the rights.
mkdir "$work/own-tools"
printf '#!/bin/sh\ntouch %s/own-tool-ran\n' "$work" > "$work/own-tools/dhclient"
cp "$work/own-tools/dhclient" "$work/own-script"
chmod 755 "$work/own-tools/dhclient" "$work/own-script"

# The capabilities make the program a secure-exec one, which looks for tools
# only in the system folders: the stand-in DHCP client is mounted over the real
# one, in the mount namespace ip netns exec makes for the run alone.
run_env=() # VAR=VALUE of the user's for the next start
start_folder= # where the next start runs; empty: the desktop entry's folder
start_installed() { # NAME ARGS...: the program as nobody
  local name=$1; shift
  local folder=$start_folder
  [ -n "$folder" ] || folder=$(desktop_value "$prefix/share/applications/tolvik-zelkor.desktop" Path)
  # shellcheck disable=SC2016 # $0 and $@ are the inner shell's
  (cd "$folder" && exec ip netns exec "$LAPTOP_NS" sh -c \
    'mount --bind "$0" /usr/sbin/dhclient && exec "$@"' "$work/tools/dhclient" \
    setpriv --reuid=nobody --regid=nogroup --groups=tolvik-zelkor --inh-caps=-all \
    env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XAUTHORITY="$work/xauth" \
    ZELKOR_ECHO_STATUS=1 LC_ALL=C.UTF-8 LANGUAGE= "${run_env[@]}" "$root/tolvik-zelkor" "$@") \
    > "$work/$name.out" 2> "$work/$name.err" &
  program=$!; pids+=("$program")
}
user_of() { awk '/^Uid:/ { print $2 }' "/proc/$1/status"; }
flag() { sed -n 's/^ShutDownIncorrect=\([0-9]*\).*/\1/p' "$ini"; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
before=$(laptop_state)
preset_ini
# A trace another user started (a run through sudo), closed to this one.
printf 'an earlier run as root\r\n' > "$state/dhcptrc.txt"
start_device usual
# A switch that would take the browser's sandbox off: a run with capabilities drops it.
run_env=(QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox)
start_installed usual
window_up() { [ -n "$(main_window)" ]; }
check "the window appears" wait_for 60 window_up
check "it runs as nobody" test "$(user_of "$program")" = 65534
window=$(main_window)
check "Not connected is shown" wait_line 30 "$work/usual.out" '^status 201'
click_connect "$window"
check "the device list is reached (209)" wait_line 90 "$work/usual.out" '^status 209'
check "the adapter is on 169.254.1.1" grep -q "inet 169\.254\.1\.1/" <(laptop_state)
check "the device page loads" wait_line 60 "$work/usual.out" '^loaded http://169\.254\.1\.2'
check "the browser's sandbox is on (the user's --no-sandbox ignored)" wait_for 10 sandboxed_children "$program"
check "the trace names the ignored variable" \
  grep -q "Ignored in a run with capabilities: QTWEBENGINE_CHROMIUM_FLAGS" "$state/dhcptrc.txt"
check "the trace is in the state folder" grep -q "DHCP Server started" "$state/dhcptrc.txt"
check "another user's trace became the previous one" grep -q "an earlier run as root" "$state/dhcptrc.bak"
check "the trace does not say the sandbox is off" test "$(grep -c "sandbox is switched off" "$state/dhcptrc.txt")" -eq 0
check "no state beside the executables" test ! -e "$root/dhcpsrv.ini" -a ! -e "$root/dhcptrc.txt"
check "the crash flag is set while switched" test "$(flag)" = 1
kill -9 "$program"
wait "$program" 2> /dev/null
check "after SIGKILL the flag stays 1 in the state folder" test "$(flag)" = 1
check "after SIGKILL the adapter is still switched" grep -q "inet 169\.254\.1\.1/" <(laptop_state)
run_env=(ZELKOR_TOOL_PATH="$work/own-tools" PATH="$work/own-tools:$PATH"
  PATH_DHCLIENT_SCRIPT="$work/own-script")
start_installed repair -CHECK_NETWORK
check "the next start (-CHECK_NETWORK) ends" wait_for 60 exited "$program"
wait "$program"
check "it ends with 0" test $? -eq 0
check "the repair clears the flag" test "$(flag)" = 0
check "the adapter is back as before (addresses, routes)" test "$(laptop_state)" = "$before"
check "automatic addressing was asked for" grep -q "$LAPTOP_IF" "$work/dhclient.log"
check "the DHCP client got a fixed environment, no script of the user's" \
  test "$(cat "$work/dhclient.env")" = "$(printf 'PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C')"
check "with the network capabilities for its run" test "$(cat "$work/dhclient.caps")" = 0000000000003400
check "the user's tool folder and script were not run" \
  test ! -e "$work/own-tool-ran"

# Dutch chosen, the program started from a terminal in another folder (one
# with no language folders): the language comes from beside the executable.
preset_ini "LANGUAGE=1043   ; Do not modify manualy"
mkdir "$work/elsewhere"
start_folder=$work/elsewhere run_env=()
start_installed dutch
check "started elsewhere, the window appears" wait_for 60 window_up
window=$(main_window)
xdotool windowfocus --sync "$window" 2> /dev/null
xdotool key alt+slash
about_in_dutch() { xdotool search --onlyvisible --name "^Over Zelkor\$" > /dev/null 2>&1; }
check "its About box is the Dutch one (Over Zelkor)" wait_for 15 about_in_dutch
import -window root "$work/dutch.png" 2> /dev/null # kept with E2E_KEEP
xdotool key Return
stop_pid "$program"
stop_pid "$device_pid"
cable_down

finish
