# shellcheck shell=bash
# An installed tree in a temporary prefix, and running it as an unprivileged
# user with the capabilities the install gave it. Source it after lib.sh.
#
#   install_tree BUILD PREFIX   cmake --install (as root: the capabilities are set)
#   check_installed_tree ROOT PREFIX STATE
#                               the files, links, capabilities, desktop entry and
#                               state folder of an install (ROOT: its program folder)
#   as_outsider CMD...          CMD as nobody outside the group tolvik-zelkor, from
#                               the capability-free state any login shell has
#   user_home DIR [USER]        HOME, runtime folder and X cookie USER (nobody) may
#                               use, in DIR
#   keep_group_state            notes whether the group tolvik-zelkor exists (call first)
#   drop_group_if_new           removes the group when the test's install made it
#   sandboxed_children PID      true when the engine's helpers of PID sit in user
#                               namespaces of their own (its sandbox is on)

install_tree() {
  cmake --install "$1" --prefix "$2" > /dev/null
}

caps_of() { getcap "$1" | sed 's/^[^ ]* //'; }
desktop_value() { sed -n "s/^$2=//p" "$1"; }

check_installed_tree() { # PROGRAM-FOLDER PREFIX STATE
  local root=$1 prefix=$2 state=$3 name
  for name in tolvik-zelkor zelkorctl; do
    check "$name installed, executable" test -x "$root/$name"
    check "$name carries the three network capabilities" \
      test "$(caps_of "$root/$name")" = "cap_net_bind_service,cap_net_admin,cap_net_raw=ep"
    check "$prefix/bin/$name leads to it" test "$(readlink -f "$prefix/bin/$name")" = "$root/$name"
  done
  for name in tolvik-zelkor zelkorctl; do
    check "$name runs for root and the group tolvik-zelkor only" \
      test "$(stat -c %U:%G:%a "$root/$name")" = root:tolvik-zelkor:750
  done
  check "the state folder is the group's, setgid, closed to others" \
    test "$(stat -c %U:%G:%a "$state")" = root:tolvik-zelkor:2770
  local page
  for page in "$(dirname "${BASH_SOURCE[0]}")"/../../docs/man/*.1; do
    check "the manual page $(basename "$page")" cmp -s "$page" "$prefix/share/man/man1/$(basename "$page")"
  done
  check "the language folders beside the executables" test -s "$root/1043/Language.dll" -a -d "$root/1033"
  check "state-folder names the state folder" test "$(cat "$root/state-folder")" = "$state"
  local desktop=$prefix/share/applications/tolvik-zelkor.desktop
  check "the desktop entry starts the program in its folder" \
    test "$(desktop_value "$desktop" Exec)|$(desktop_value "$desktop" Path)" = "$root/tolvik-zelkor|$root"
  if command -v desktop-file-validate > /dev/null; then
    check "the desktop entry is valid" desktop-file-validate "$desktop"
  fi
  check "the icon" test -s "$prefix/share/icons/hicolor/32x32/apps/tolvik-zelkor.png"
}

as_outsider() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$@"
}

user_home() { # DIR [USER]
  local user=${2:-nobody}
  mkdir -p "$1/home" "$1/run"
  chmod 700 "$1/run"
  if [ -n "${XAUTHORITY:-}" ]; then
    cp "$XAUTHORITY" "$1/xauth"
    chmod 600 "$1/xauth"
  fi
  chown -R "$user:$(id -g "$user")" "$1/home" "$1/run" "$1/xauth" 2> /dev/null
}

group_was_there=
keep_group_state() { getent group tolvik-zelkor > /dev/null && group_was_there=1; }
drop_group_if_new() {
  if [ -z "$group_was_there" ] && getent group tolvik-zelkor > /dev/null; then
    groupdel tolvik-zelkor
  fi
}

sandboxed_children() { # PID
  local own child count=0
  own=$(readlink "/proc/$1/ns/user")
  for child in $(descendants "$1"); do
    [ "$(readlink "/proc/$child/ns/user" 2> /dev/null)" != "$own" ] && count=$((count + 1))
  done
  [ "$count" -gt 0 ]
}
