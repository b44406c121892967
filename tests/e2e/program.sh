# shellcheck shell=bash
# Driving the program's window on an X display (the demo and the scenarios).
# Source it; the program runs with ZELKOR_ECHO_STATUS=1 and its stdout in a file,
# so what it shows can be waited for.
#
#   main_window                       the main window's id, once it is shown
#   click_connect WINDOW              Connect (File's menu, one to the right, Return)
#   click_disconnect WINDOW           Disconnect, while connected (the grayed Connect is skipped)
#   click_exit WINDOW                 File, Exit
#   choose_first_device WINDOW        a click on the first row of the device list
#   open_first_device WINDOW FILE     clicks it until the device page loads once more
#                                     (a "loaded" line in FILE), at most 10 tries
#   wait_line SECONDS FILE REGEX      until a line of FILE matches (grep -E)
#   shot_window WINDOW FILE           a screenshot of the window
#   shows_device_page FILE            the simulated device's green band is on the shot

main_window() { xdotool search --onlyvisible --name '^Tolvik Zelkor$' 2> /dev/null | head -n 1; }

# The menu bar by its keys: File's mnemonic, then RIGHTS steps to the right
# (grayed entries are skipped), then Return.
menu_command() { # WINDOW RIGHTS
  xdotool windowactivate --sync "$1" 2> /dev/null || xdotool windowfocus --sync "$1" 2> /dev/null
  xdotool key alt+f
  sleep 0.3
  local step
  for ((step = 0; step < $2; step++)); do xdotool key Right; done
  sleep 0.3
  xdotool key Return
}
click_connect() { menu_command "$1" 1; }
click_disconnect() { menu_command "$1" 1; }
click_exit() { menu_command "$1" 0; }

# The list's first row sits at the pane's top left, as the window lays it out.
choose_first_device() { xdotool mousemove --window "$1" 40 36 click 1; }

open_first_device() {
  local loads tries
  loads=$(grep -c '^loaded ' "$2" 2> /dev/null)
  for ((tries = 0; tries < 10; tries++)); do
    choose_first_device "$1"
    sleep 1
    [ "$(grep -c '^loaded ' "$2" 2> /dev/null)" -gt "$loads" ] && return 0
  done
  return 1
}

wait_line() {
  local deadline=$((SECONDS + $1))
  until grep -qE "$3" "$2" 2> /dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

shot_window() { import -window "$1" "$2" 2> /dev/null; }

# The band is #2E7D32; the status pages and the pane have none of it.
shows_device_page() {
  local share
  share=$(convert "$1" -fill black +opaque "#2E7D32" -fill white -opaque "#2E7D32" \
    -format "%[fx:mean]" info: 2> /dev/null) || return 1
  awk -v s="$share" 'BEGIN { exit !(s > 0.02) }'
}
