#!/usr/bin/env bash
# The .deb as an administrator meets it: built by cpack, installed with dpkg -i
# (files, capabilities, the group tolvik-zelkor, desktop entry, the shared
# state folder), used by two users made for the test: a member of the group
# runs both programs, the window with the browser's sandbox on, and the other
# is refused by the shell. Removed with dpkg -r (nothing left but the users'
# settings) and purged; the users, and the group when the package made it,
# are removed at the end. Root expected, under xvfb-run; the package must not
# be installed yet. Prints the package's size and installed size.
#
#   package_deb.sh BUILD-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
. "$here/install.sh"
build=$1
package=tolvik-zelkor
state=/var/lib/tolvik-zelkor
root=/usr/lib/tolvik-zelkor

installed() { dpkg-query -W -f='${Status}' "$package" 2> /dev/null | matches "ok installed\|config-files"; }
if installed || [ -e "$state" ] || [ -e "$root" ]; then
  echo "FAILED: $package is installed already (or its folders exist); this test installs and removes it"
  exit 1
fi
work=$(mktemp -d /tmp/zelkor-deb-XXXXXX)
chmod 755 "$work"
keep_group_state
member=zkm$$$RANDOM
outsider=zko$$$RANDOM
users=()
program=
# Whatever happens, the machine is left without the package, its state, the
# test's users and a group the package made.
cleanup() {
  [ -n "$program" ] && kill -9 "$program" 2> /dev/null
  installed && dpkg -P "$package" > /dev/null 2>&1
  local user
  for user in "${users[@]}"; do userdel "$user" 2> /dev/null; done
  drop_group_if_new
  rm -rf "$work" "$state"
}
trap cleanup EXIT
make_user() { useradd --system --no-create-home --shell /usr/sbin/nologin "$1" && users+=("$1"); }
if ! { make_user "$member" && make_user "$outsider"; }; then
  echo "FAILED: useradd"
  exit 1
fi
as_named() { # USER CMD...: a login of USER (its groups), no capabilities of ours
  local user=$1; shift
  setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups --inh-caps=-all "$@"
}
# What a login shell of USER says when it starts PROGRAM
shell_runs() { as_named "$1" sh -c "$2 --version" 2>&1; }
refused() { [[ $(shell_runs "$1" "$2") == *"Permission denied"* ]]; }
runs() { [[ $(shell_runs "$1" "$2") == "$(basename "$2") "* ]]; }
cannot_write() { ! as_named "$1" cp "$2" "$3" 2> /dev/null; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb=$(ls "$work"/out/"$package"_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes; Installed-Size: $(field Installed-Size) KiB"
check "the package is named $package" test "$(field Package)" = "$package"
check "its dependencies: computed (Qt libraries) and listed (setcap)" \
  sh -c "dpkg-deb -f '$deb' Depends | grep -q libqt6webenginecore6 &&
         dpkg-deb -f '$deb' Depends | grep -q libcap2-bin"
check "its maintainer scripts" sh -c "dpkg-deb -I '$deb' | grep -q postinst && dpkg-deb -I '$deb' | grep -q postrm"

check "dpkg -i installs it" sh -c "dpkg -i '$deb' > '$work/dpkg-i.log' 2>&1"
check "it says how to let a technician run it" grep -q "adduser USER tolvik-zelkor" "$work/dpkg-i.log"
check "a technician joins the group" usermod -a -G tolvik-zelkor "$member"
dpkg -L "$package" > "$work/files"
check_installed_tree "$root" /usr "$state"
check "it lists no file outside /usr" test "$(grep -vc '^/usr\|^/\.$' "$work/files")" -eq 0
# A user's settings in the state folder; the installed program runs as that
# user (-CHECK_NETWORK with nothing pending touches no adapter).
printf '[General]\nLANGUAGE=1043   ; Do not modify manualy\n' > "$work/user.ini"
chmod 644 "$work/user.ini"
for name in tolvik-zelkor zelkorctl; do
  check "outside the group the shell refuses $name: Permission denied" \
    refused "$outsider" "/usr/bin/$name"
done
check "outside the group no settings are kept there" \
  cannot_write "$outsider" "$work/user.ini" "$state/dhcpsrv.ini"
check "a member may keep settings there" as_named "$member" cp "$work/user.ini" "$state/dhcpsrv.ini"
check "a member runs zelkorctl" runs "$member" /usr/bin/zelkorctl
check "a member runs the program" \
  as_named "$member" env -u DISPLAY /usr/bin/tolvik-zelkor -CHECK_NETWORK
# The window as the member, from the desktop entry's folder: the browser's
# helpers sit in user namespaces of their own.
user_home "$work" "$member"
(cd "$root" && exec setpriv --reuid="$member" --regid="$(id -g "$member")" --init-groups \
  --inh-caps=-all env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XAUTHORITY="$work/xauth" \
  ZELKOR_ECHO_STATUS=1 LC_ALL=C.UTF-8 LANGUAGE= ./tolvik-zelkor) > "$work/window.out" 2>&1 &
program=$!
window_status() { grep -q '^status ' "$work/window.out"; }
check "a member's window shows a status" wait_for 60 window_status
check "its browser's sandbox is on" wait_for 20 sandboxed_children "$program"
kill -INT "$program" 2> /dev/null
wait_for 30 exited "$program" || kill -9 "$program" 2> /dev/null
wait "$program" 2> /dev/null
program=

check "dpkg -r removes it" dpkg -r "$package"
left=()
while read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done < "$work/files"
check "no file of the package is left" test "${#left[@]}" -eq 0
check "its program folder is gone" test ! -e "$root"
check "the users' settings are kept" test -s "$state/dhcpsrv.ini"
check "dpkg -P purges the state folder" dpkg -P "$package"
check "nothing is left" test ! -e "$state"
check "no owner or mode override is left" \
  bash -c "! dpkg-statoverride --list | grep -q /usr/lib/tolvik-zelkor"

finish
