#!/usr/bin/env bash
# The .deb as an administrator meets it: built by cpack, installed with dpkg -i
# (files, capabilities, desktop entry, the shared state folder), used by an
# unprivileged user, removed with dpkg -r (nothing left but the users'
# settings) and purged. Root expected; the package must not be installed yet.
# Prints the package's size and installed size.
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
# Whatever happens, the machine is left without the package and its state.
cleanup() {
  installed && dpkg -P "$package" > /dev/null 2>&1
  rm -rf "$work" "$state"
}
trap cleanup EXIT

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

check "dpkg -i installs it" dpkg -i "$deb"
dpkg -L "$package" > "$work/files"
check_installed_tree "$root" /usr "$state"
check "the state folder exists, writable by every user" test "$(stat -c %a "$state")" = 777
check "it lists no file outside /usr" test "$(grep -vc '^/usr\|^/\.$' "$work/files")" -eq 0
# A user's settings in the state folder; the installed program runs as that
# user (-CHECK_NETWORK with nothing pending touches no adapter).
printf '[General]\nLANGUAGE=1043   ; Do not modify manualy\n' > "$work/user.ini"
chmod 644 "$work/user.ini"
check "a user may keep settings there" as_user cp "$work/user.ini" "$state/dhcpsrv.ini"
check "the installed program runs as that user" \
  as_user env -u DISPLAY /usr/bin/tolvik-zelkor -CHECK_NETWORK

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

finish
