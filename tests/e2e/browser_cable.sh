#!/usr/bin/env bash
# The device's own pages in the program's window on the virtual cable, used
# with the keyboard and the mouse as a technician would: the simulated device
# asks for a login on its page, offers a backup download, a firmware form,
# links and buttons that lead elsewhere, script dialogs and permission
# requests. Run under xvfb-run; root expected (so a clicked link to another
# address is refused too: as root nothing is handed to the desktop).
#
#   browser_cable.sh TOLVIK-ZELKOR ZELKORCTL DEVICE-SIM SHOTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need_root
. "$here/laptop_run.sh"
laptop_run_setup browser "$1" "$2" "$3"
shots=${4:-$work}
mkdir -p "$shots"

device_url=http://169.254.1.2
out="$work/program.out"
count() { grep -c -- "$1" "$2" 2> /dev/null || true; }
named_window() { xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1; }
window_named() { [ -n "$(named_window "$1")" ]; }
window_gone() { [ -z "$(named_window "$1")" ]; }
journal_has() { grep -qF -- "$1" "$work/$device.device"; }
test_not() { ! "$@"; }

# The device page's focusable elements, in the order Tab reaches them from its
# top: the location field and Save, Test alarm, then the service section.
declare -A tab=([config-basic-link]=4 [config-digest-link]=5 [backup-link]=6 [help-link]=7
  [vendor-link]=8 [other-port-link]=9 [service-app-link]=10 [file-link]=11 [firmware-file]=12
  [firmware-submit]=13 [help-window-button]=14 [script-navigate-button]=15 [reboot-button]=16
  [alert-button]=17 [prompt-button]=18 [notification-button]=19 [microphone-button]=20)
# A click on the page's title band (nothing there takes focus) sets where Tab
# starts; then Tab to the element and Return, as a technician without a mouse.
press_in_page() { # ELEMENT
  xdotool mousemove --window "$window" 600 90 click 1
  sleep 0.3
  local step
  for ((step = 0; step < ${tab[$1]}; step++)); do xdotool key Tab; done
  sleep 0.2
  xdotool key Return
}
type_into_dialog() { # TITLE TEXT...: each TEXT into the next field, then Return
  local dialog
  dialog=$(named_window "$1")
  xdotool windowactivate --sync "$dialog" 2> /dev/null || xdotool windowfocus --sync "$dialog"
  shift
  local first=1 text
  for text in "$@"; do
    [ $first -eq 1 ] || xdotool key Tab
    first=0
    xdotool key ctrl+a
    xdotool type --delay 20 "$text"
  done
  xdotool key Return
}
toggle_log() { # Help, Show/Hide Log
  xdotool windowactivate --sync "$window" 2> /dev/null || xdotool windowfocus --sync "$window"
  xdotool key alt+h
  sleep 0.3
  xdotool key Down Return
}
page_back() { # the device's page again, as the program opens it
  [ "$(count "^loaded $device_url/zelkor" "$out")" -gt "$1" ]
}

cable_up || { echo "0 passed, 1 failed"; exit 1; }
preset_ini
# Anything handed to the desktop would run this stand-in.
printf '#!/bin/sh\necho "$*" >> %s/xdg-open.log\n' "$work" > "$work/tools/xdg-open"
chmod +x "$work/tools/xdg-open"

# 1. A device whose page is behind a login: the dialog names the device and its
#    realm; the page opens once the technician logs in.
device=first
start_device first --login-main --login tech:s3cret
start_program program
check "the window appears" wait_for 60 window_named '^Tolvik Zelkor$'
window=$(main_window)
check "Not connected is shown" wait_line 30 "$out" '^status 201'
click_connect "$window"
check "the device asks for a login: the dialog opens" wait_for 90 window_named '^Login$'
shot_window "$(named_window '^Login$')" "$shots/browser-login.png"
type_into_dialog '^Login$' tech s3cret
check "the login is accepted by the device" wait_for 20 journal_has "web: login ok basic tech"
check "the device's page is loaded" wait_line 30 "$out" "^loaded $device_url/zelkor"
check "the device list is reached" wait_line 60 "$out" '^status 209'
check "choosing the device opens its page again (no second login)" \
  open_first_device "$window" "$out"
check "no second login was asked for" test "$(count 'web: login asked basic' "$work/first.device")" -eq 1

# 2. What the page may not do: each refused with a line naming the address,
#    the page left where it was.
refused() { grep -qF "browser Refused to open $1" "$out"; }
press_in_page vendor-link
check "a clicked link to another address is refused (as root)" wait_for 10 refused "http://198.51.100.1/: as root"
press_in_page other-port-link
check "a clicked link to another port of the device is refused (as root)" wait_for 10 refused "$device_url:8081/"
press_in_page script-navigate-button
# The engine does not tell a script's navigation from a link: after the
# technician's own press it counts as theirs (as a user it would open in the
# desktop's browser).
check "a button's script navigation elsewhere is refused (as root)" wait_for 10 refused "http://198.51.100.1/script"
press_in_page service-app-link
check "an unknown scheme is refused" wait_for 10 refused "zelkor-service://open"
press_in_page file-link
check "a local file is refused" wait_for 10 refused "file:///etc/hostname"
check "nothing of it reached the desktop's handlers" test ! -e "$work/xdg-open.log"
left() { grep -qE '^(loaded|load-failed) http://(198\.51\.100\.1|169\.254\.1\.2:8081)' "$out"; }
check "the view went to none of them" test_not left
toggle_log
check "the log window opens" wait_for 10 window_named '^Log Window$'
shot_window "$(named_window '^Log Window$')" "$shots/browser-refused.png"
toggle_log

# 3. Permissions are denied; the page hears so at once.
press_in_page notification-button
check "a notification request is answered: denied" wait_for 10 journal_has "web: notification denied"
press_in_page microphone-button
check "the microphone is not handed to the page" wait_for 10 journal_has "web: microphone "
check "... and never granted" test "$(count 'web: microphone granted' "$work/first.device")" -eq 0

# 4. Script dialogs are shown and answered.
press_in_page reboot-button
check "Reboot asks for confirmation" wait_for 10 window_named '[Cc]onfirm'
xdotool key Return
check "the confirmation reaches the device" wait_for 10 journal_has "web: reboot confirmed"
press_in_page alert-button
check "a message is shown" wait_for 10 window_named '[Aa]lert'
xdotool key Return
check "the message is closed" wait_for 10 journal_has "web: alert closed"
press_in_page prompt-button
check "a question is asked" wait_for 10 window_named '[Pp]rompt'
xdotool type --delay 20 "note 7"
xdotool key Return
check "the answer reaches the device" wait_for 10 journal_has "web: prompt answered note 7"

# 5. A configuration backup: saved where the technician chose, bytes intact.
press_in_page backup-link
check "the save dialog opens" wait_for 10 window_named '^Save download$'
type_into_dialog '^Save download$' "$work/saved-backup.cfg"
check "the download is saved, and said so" wait_line 20 "$out" "^browser Download saved: $work/saved-backup.cfg"
check "the saved bytes are the device's backup" cmp -s "$work/saved-backup.cfg" "$work/first-store/backup.cfg"
toggle_log
wait_for 10 window_named '^Log Window$' && shot_window "$(named_window '^Log Window$')" "$shots/browser-download.png"
toggle_log

# 6. A firmware file chosen in the page's form and uploaded.
head -c 5000 /dev/urandom > "$work/firmware.bin"
press_in_page firmware-file
check "the file chooser opens" wait_for 10 window_named '^Open$'
type_into_dialog '^Open$' "$work/firmware.bin"
check "the chooser closes" wait_for 10 window_gone '^Open$'
# The file field keeps the focus: the form's button is the next stop.
sleep 0.5
xdotool key Tab Return
check "the device receives the firmware" wait_for 20 journal_has "web: firmware firmware.bin bytes=5000"
stored=$(find "$work/first-store" -name 'firmware*.bin' | head -n 1)
check "the device holds the file's bytes" cmp -s "$work/firmware.bin" "$stored"

# 7. The device's own new windows open in the view: its page's link with
#    target=_blank (window.open: the view's own test).
loads=$(count "^loaded $device_url/zelkor" "$out")
xdotool mousemove --window "$window" 600 90 click 1
xdotool key Tab Return # the firmware answer's Back link
check "back on the device's page" wait_for 10 page_back "$loads"
press_in_page help-link
check "a target=_blank link of the device opens in the view" wait_for 10 journal_has "web: help window loaded link"
check "... in the main window, no other" test "$(xdotool search --onlyvisible --name 'Dived-orodor help' | wc -l)" -eq 0

# 8. A second device at the same address: its own login, none of the first's.
click_disconnect "$window"
check "Disconnect ends the run" wait_line 30 "$out" '^device-list-hidden'
stop_pid "$device_pid"
device=second
in_device_background "$work/device-sim" device --interface "$DEVICE_IF" --store "$work/second-store" \
  --serial E2E-0043 --location "Second" --login-main --login tech:s3cret > "$work/second.device" 2>&1
device_pid=$!; pids+=("$device_pid")
loads=$(count "^loaded $device_url/zelkor" "$out")
sleep 2
click_connect "$window"
check "the second device asks for its own login" wait_for 90 window_named '^Login$'
type_into_dialog '^Login$' tech s3cret
check "the second login is accepted" wait_for 20 journal_has "web: login ok basic tech"
check "the second device's page is loaded" wait_for 30 page_back "$loads"
check "no cookie of the first device reached the second" \
  test "$(count 'web: foreign session cookie' "$work/second.device")" -eq 0

click_exit "$window"
check "Exit ends the program" wait_for 30 exited "$program"
finish
