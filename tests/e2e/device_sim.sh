#!/usr/bin/env bash
# The whole simulated device on the virtual cable: it leases 169.254.1.2 from
# `zelkorctl dhcp-serve`, serves its page after its delay, keeps uploads byte
# for byte, is found by `zelkorctl discover` at its leased address and acts on
# Renew IP, Reboot and Alarm; with --dhcp none it keeps quiet until the
# interface has an address.
#   device_sim.sh ZELKORCTL DEVICE_SIM
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
need_root
work=$(mktemp -d /tmp/zelkor-e2e-device-XXXXXX)
# The server keeps its settings file beside the program: a copy of its own.
cp "$1" "$work/zelkorctl"
ctl=$work/zelkorctl
sim=$2
export CABLE_SUFFIX=dsim$$
# shellcheck source=cable.sh
source "$here/cable.sh"
server=
device=
default_store=
cleanup() {
  [ -n "$device" ] && kill "$device" 2>/dev/null && wait "$device" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  cable_down
  [ -n "$default_store" ] && rm -rf "$default_store"
  rm -rf "$work"
}
trap cleanup EXIT

log=$work/device.log
url=http://169.254.1.2
page() { in_laptop curl -s -m 3 "$url/zelkor"; }
page_has() { page | grep -qF "$1"; }
lines() { grep -c "^$1" "$log" 2>/dev/null; }
more_lines() { [ "$(lines "$1")" -gt "$2" ]; } # PREFIX COUNT: polled by wait_for
now_ms() { echo $(($(date +%s%N) / 1000000)); }
command_device() { in_laptop "$ctl" command "$1" "$2" --interface "$LAPTOP_IF" >/dev/null 2>&1; }

cable_up || { echo "0 passed, 1 failed"; exit 1; }
in_laptop ip addr add 169.254.1.1/16 dev "$LAPTOP_IF"
ip netns exec "$LAPTOP_NS" "$ctl" dhcp-serve --adapter "$LAPTOP_IF" >"$work/server.txt" 2>&1 &
server=$!
wait_for 10 grep -q "EVENT 1" "$work/server.txt"
check "the DHCP server serves the laptop end" grep -q "EVENT 1" "$work/server.txt"

ip netns exec "$DEVICE_NS" "$sim" device --interface "$DEVICE_IF" --location "Front door" --serial SN-77 \
  --type DO-9 --mac 02:00:5e:00:00:77 --web-delay 2000 --reboot-seconds 2 \
  --store "$work/store" --log "$log" >"$work/device.out" 2>"$work/device.err" &
device=$!

# 1. The lease, then the web server only after its delay.
wait_for 20 grep -qx "LEASE 169.254.1.2" "$log"
leased_at=$(now_ms)
check "udhcpc leases 169.254.1.2 from our server" grep -qx "LEASE 169.254.1.2" "$log"
check "the lease is on the interface with its mask" \
  bash -c "ip -n '$DEVICE_NS' -4 addr show dev '$DEVICE_IF' | grep -q 'inet 169.254.1.2/16'"
check "the server saw the device's own MAC" grep -qi "02-00-5e-00-00-77" "$work/dhcpsrv.ini"
check "no page before the delay" bash -c "! ip netns exec '$LAPTOP_NS' curl -s -m 1 '$url/zelkor' >/dev/null"
wait_for 10 page_has SN-77
answered_at=$(now_ms)
check "the page answers after about the delay ($((answered_at - leased_at)) ms)" \
  test $((answered_at - leased_at)) -ge 1500
check "WEB 80 is reported" grep -qx "WEB 80" "$log"
page >"$work/page.html"
check "the page names the device and its serial" \
  bash -c "grep -qF 'Dived-orodor Front door' '$work/page.html' && grep -qF SN-77 '$work/page.html' \
    && grep -qF 169.254.1.2 '$work/page.html' && grep -qiF '#2E7D32' '$work/page.html'"
check "each request is reported" grep -qx "HTTP GET /zelkor from 169.254.1.1" "$log"
check "/ sends the browser to /zelkor" test "$(in_laptop curl -s -m 3 -o /dev/null \
  -w '%{http_code} %{redirect_url}' "$url/")" = "302 $url/zelkor"
check "/logout.cmd says Logged out" bash -c "ip netns exec '$LAPTOP_NS' curl -s -m 3 \
  '$url/logout.cmd' | grep -q 'Logged out'"

# 2. Uploads: kept byte for byte under their base name, never outside the folder.
head -c 30000 /dev/urandom >"$work/voice.wav"
answer=$(in_laptop curl -s -m 5 -F 'note=' -F "file=@$work/voice.wav;filename=C:\\Temp\\voice.wav" \
  "$url/upload")
check "a multipart upload is answered OK" test "$answer" = OK
check "it is stored byte for byte" cmp -s "$work/voice.wav" "$work/store/voice.wav"
check "and reported" grep -qx "UPLOAD voice.wav bytes=30000 path=$work/store/voice.wav" "$log"
in_laptop curl -s -m 5 -F "f=@$work/voice.wav;filename=../../voice.wav" "$url/upload" >/dev/null
check "a path in the name stays in the folder, a taken name gets a counter" \
  cmp -s "$work/voice.wav" "$work/store/voice-1.wav"
check "nothing lands beside the folder" test ! -e "$work/voice-1.wav"
printf 'raw\0bytes' >"$work/raw.bin"
in_laptop curl -s -m 5 --data-binary "@$work/raw.bin" -H 'Content-Type: application/octet-stream' \
  "$url/upload" >/dev/null
check "a raw body is stored as upload-1.bin" cmp -s "$work/raw.bin" "$work/store/upload-1.bin"

# 2b. What real device pages use: logins, the backup download, the firmware form.
code() { in_laptop curl -s -m 5 -o /dev/null -w '%{http_code}' "$@"; }
check "the page offers its service links and buttons" bash -c "grep -qF 'id=\"config-digest-link\"' \
  '$work/page.html' && grep -qF 'id=\"reboot-button\"' '$work/page.html'"
check "the Basic page refuses a missing login with the device's realm" bash -c "ip netns exec \
  '$LAPTOP_NS' curl -s -m 3 -D - '$url/config/basic' | tr -d '\r' \
  | grep -qx 'WWW-Authenticate: Basic realm=\"Dived-orodor SN-77\", charset=\"UTF-8\"'"
check "and a wrong password" test "$(code --basic -u admin:wrong "$url/config/basic")" = 401
check "and takes the right one" test "$(code --basic -u admin:zelkor "$url/config/basic")" = 200
check "Digest refuses a wrong password" test "$(code --digest -u admin:wrong "$url/config/digest")" = 401
check "and takes the right one" test "$(code --digest -u admin:zelkor "$url/config/digest")" = 200
check "logins are journaled, never the password" bash -c "grep -qx 'web: login ok digest admin' \
  '$log' && grep -qx 'web: login refused basic' '$log' && ! grep -q wrong '$log'"
in_laptop curl -s -m 3 -o /dev/null -b 'zelkor_session=0123' "$url/zelkor"
check "a session cookie it never issued is noted" grep -qx "web: foreign session cookie" "$log"
in_laptop curl -s -m 5 -D "$work/backup.head" -o "$work/backup.got" "$url/backup/zelkor-backup.cfg"
check "the backup downloads byte for byte as the store's copy" \
  bash -c "test -s '$work/backup.got' && cmp -s '$work/backup.got' '$work/store/backup.cfg'"
check "as an attachment" \
  grep -qF 'Content-Disposition: attachment; filename="zelkor-backup.cfg"' "$work/backup.head"
head -c 5000 /dev/urandom >"$work/fw.bin"
in_laptop curl -s -m 5 -o /dev/null -F "firmware=@$work/fw.bin;filename=fw.bin" "$url/firmware"
check "the firmware form keeps the file" cmp -s "$work/fw.bin" "$work/store/fw.bin"
check "and notes its name and size" grep -qx "web: firmware fw.bin bytes=5000" "$log"

# 3. WDLP: found at its leased address; the location form changes the offer.
find_row() {
  in_laptop "$ctl" discover --interface "$LAPTOP_IF" --wait 1 2>/dev/null |
    grep -Eq "^169\.254\.1\.2 +80 +DO-9 +SN-77 +$1$"
}
check "discover finds it at the leased address" find_row "Front door"
in_laptop curl -s -m 3 -o /dev/null -d 'location=Back door&action=location' "$url/zelkor"
check "a new location from the form is offered" find_row "Back door"
check "and shown" page_has "Dived-orodor Back door"

# 4. Commands naming another device are not for it.
command_device 169.254.1.9 reboot
sleep 1
check "a command for another device is ignored" test "$(lines 'REBOOT down')" = 0

# 5. Renew IP: released and leased again.
leases=$(lines LEASE)
command_device 169.254.1.2 renew-ip
wait_for 15 more_lines LEASE "$leases"
check "Renew IP gives RENEW and a new lease" \
  bash -c "grep -qx RENEW '$log' && test \$(grep -c '^LEASE 169.254.1.2$' '$log') -gt $leases"

# 5b. The cable out and back: the device asks for its lease again at once
#     (its lease of 60 s would renew on its own only after 30).
leases=$(lines LEASE)
ip -n "$DEVICE_NS" link set "$DEVICE_IF" down
wait_for 5 grep -qx "LINK down" "$log"
check "the cable out is noticed" grep -qx "LINK down" "$log"
ip -n "$DEVICE_NS" link set "$DEVICE_IF" up
wait_for 10 more_lines LEASE "$leases"
check "the cable back: LINK up and a new lease within 10 s" \
  bash -c "grep -qx 'LINK up' '$log' && test \$(grep -c '^LEASE 169.254.1.2$' '$log') -gt $leases"

# 6. Reboot: the link goes down for a while, then lease and page come back.
leases=$(lines LEASE)
command_device 169.254.1.2 reboot
wait_for 5 grep -qx "REBOOT down" "$log"
check "Reboot goes down" grep -qx "REBOOT down" "$log"
link_up() { ip -n "$DEVICE_NS" link show dev "$DEVICE_IF" | grep -q 'state UP'; }
link_down() { ! link_up; }
check "the link is down meanwhile" link_down
down_at=$(date +%s%N)
wait_for 10 link_up
down_ms=$((($(date +%s%N) - down_at) / 1000000))
check "for the 2 s asked ($down_ms ms after the note)" test "$down_ms" -ge 1500
wait_for 10 grep -qx "REBOOT up" "$log"
check "and comes up again" grep -qx "REBOOT up" "$log"
wait_for 20 more_lines LEASE "$leases"
check "with a new lease" test "$(lines LEASE)" -gt "$leases"
wait_for 15 page_has SN-77
check "and its page answers again" page_has SN-77
check "the web server was started again" test "$(lines 'WEB 80')" = 2
check "its own reboot is no cable pull" test "$(lines 'LINK down')" = 1

# 7. Alarm, from the panel and from the page, shows on the page.
command_device 169.254.1.2 alarm
wait_for 5 page_has "Alarm from 169.254.1.1"
check "Alarm is shown on the page" page_has "Alarm from 169.254.1.1"
in_laptop curl -s -m 3 -o /dev/null -d 'action=test-alarm' "$url/zelkor"
check "the test-alarm button too" bash -c "grep -qx 'ALARM test' '$log'"

# 8. SIGTERM ends it with its DHCP client and hook files.
kill "$device"
wait "$device"
status=$?
device=
check "SIGTERM ends it with 0" test "$status" = 0
check "its DHCP client is gone" test -z "$(ip netns pids "$DEVICE_NS")"
check "its hook files are removed" test -z "$(find "$work/store" -name '.*' -type f)"

# 9. --dhcp none: silent without an address, then offers the caller's.
ip -n "$DEVICE_NS" -4 addr flush dev "$DEVICE_IF"
ip netns exec "$DEVICE_NS" "$sim" device --interface "$DEVICE_IF" --dhcp none --serial SN-77 --type DO-9 \
  --login-main --login tech:s3cret --upload-delay 2 >"$work/none.out" 2>"$work/none.err" &
device=$!
wait_for 10 grep -q READY "$work/none.out"
default_store=$(sed -n 's/^STORE //p' "$work/none.out")
check "the default store is a new folder under /tmp" \
  bash -c "[[ '$default_store' == /tmp/* ]] && test -d '$default_store'"
check "without an address it is silent" \
  bash -c "! ip netns exec '$LAPTOP_NS' '$ctl' discover --interface '$LAPTOP_IF' --wait 1 2>/dev/null \
    | grep -q SN-77"
ip -n "$DEVICE_NS" addr add 169.254.1.5/16 dev "$DEVICE_IF"
wait_for 5 grep -qx "WEB 80" "$work/none.out"
check "with one it is found there" bash -c "ip netns exec '$LAPTOP_NS' '$ctl' discover \
  --interface '$LAPTOP_IF' --wait 1 2>/dev/null | grep -Eq '^169\.254\.1\.5 .*SN-77'"
check "--login-main puts its page behind Basic" test "$(code http://169.254.1.5/zelkor)" = 401
check "and --login opens it" test "$(code -u tech:s3cret http://169.254.1.5/zelkor)" = 200
started=$(now_ms)
answer=$(in_laptop curl -s -m 10 --data-binary x -H 'Content-Type: application/octet-stream' \
  http://169.254.1.5/upload)
took=$(($(now_ms) - started))
check "--upload-delay 2 holds the upload's answer back ($took ms)" \
  bash -c "test '$answer' = OK && test $took -ge 1900"

if [ "$failed" != 0 ]; then
  echo "--- device log"; cat "$log"
  echo "--- device stderr"; tail -n 40 "$work/device.err"
  echo "--- server"; tr -d '\r' <"$work/server.txt" | tail -n 40
fi
finish
