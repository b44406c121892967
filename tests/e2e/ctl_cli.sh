#!/usr/bin/env bash
# zelkorctl as a Linux user meets it: exit codes and streams of the usage
# errors and of "not configured", --version and --help (of every executable), the
# adapters table, the discover table within 80 columns, and discover --count
# ending once enough devices answered. A fresh copy (no settings beside it)
# runs in the laptop namespace: nothing it might do reaches this machine.
# Usage: ctl_cli.sh ZELKORCTL DEVICE_SIM TOLVIK_ZELKOR BARE_WEBVIEW
set -u
here=$(cd "$(dirname "$0")" && pwd)
CABLE_SUFFIX=cli$$
source "$here/cable.sh"
source "$here/lib.sh"
work=$(mktemp -d /tmp/zelkor-e2e-ctl-XXXXXX)
cp "$1" "$work/zelkorctl"
ctl=$work/zelkorctl sim=$2 program=$3 webview=$4
OFF_IF="zlX$cable_tail" OFF_PEER="zlY$cable_tail"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  cable_down
  rm -rf "$work"
}
trap cleanup EXIT

cable_up || { echo "0 passed, 1 failed"; exit 1; }
in_laptop ip addr add 169.254.1.1/16 dev "$LAPTOP_IF"
in_device ip addr add 169.254.1.2/16 dev "$DEVICE_IF"
# A second adapter, switched off: two adapters, so connect has none to pick alone.
in_laptop ip link add "$OFF_IF" type veth peer name "$OFF_PEER"

# 1. Exit codes and streams: ARGS | CODE | what stdout holds (a grep pattern, or
# "empty") | what stderr holds.
run_case() {
  local code=$1 out=$2 err=$3; shift 3
  in_laptop timeout 20 "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$out" = empty ]; then [ -s "$work/out" ] && return 1; else grep -Eq -- "$out" "$work/out" || return 1; fi
  if [ "$err" = empty ]; then [ -s "$work/err" ] && return 1; else grep -Eq -- "$err" "$work/err" || return 1; fi
  [ "$got" = "$code" ] || { echo "   exit $got, not $code: $*"; return 1; }
}
version='^[a-z-]+ [0-9]+\.[0-9]+\.[0-9]+$'
while IFS='|' read -r name code out err args; do
  read -ra words <<<"$args"
  check "$name" run_case "$code" "$out" "$err" "${words[@]}"
done <<EOF_CASES
unknown command named, exit 2|2|empty|unknown command "frobnicate"|$ctl frobnicate --json
no command, exit 2|2|empty|no command given|$ctl
unknown option, exit 2|2|empty|--bogus|$ctl discover --bogus
ping without an address, exit 2|2|empty|ADDRESS|$ctl ping
--version on stdout|0|^zelkorctl [0-9.]+\$|empty|$ctl --version
--help lists the exit codes|0|6 +not configured|empty|$ctl --help
a command's --help|0|--count|empty|$ctl discover --help
discover not configured, exit 6|6|empty|not configured|$ctl discover --wait 0
command not configured, exit 6|6|empty|not configured|$ctl command 169.254.1.2 alarm
dhcp-serve not configured, exit 6|6|empty|not configured|$ctl dhcp-serve
connect not configured, exit 6|6|empty|not configured|$ctl connect --timeout 2
no such adapter, exit 4|4|empty|no-such-if|$ctl discover --adapter no-such-if --wait 0
--interface is still taken for --adapter|4|empty|no-such-if|$ctl command 169.254.1.2 alarm --interface no-such-if
no device answers: exit 1, stdout empty|1|empty|no device answered|$ctl discover --adapter $LAPTOP_IF --wait 0.5
device-sim --version|0|^device-sim [0-9.]+\$|empty|$sim --version
device-sim --help|0|serve|empty|$sim --help
device-sim unknown option, exit 2|2|empty|--bogus|$sim serve --bogus
tolvik-zelkor --version|0|^tolvik-zelkor [0-9.]+\$|empty|$program --version
tolvik-zelkor --help|0|-CHECK_NETWORK|empty|$program --help
bare-webview --version|0|^bare-webview [0-9.]+\$|empty|$webview --version
EOF_CASES
check "versions follow one pattern" bash -c "'$ctl' --version | grep -Eqx '$version'"
manual=$here/../../docs/man/zelkorctl.1
for page in "$manual" "$here/../../docs/man/tolvik-zelkor.1"; do
  check "$(basename "$page") renders without warnings" \
    bash -c "[ -z \"\$(man --warnings -l '$page' 2>&1 >/dev/null)\" ]"
done
# Every exit code --help lists is explained in the manual page too.
codes=$("$ctl" --help | sed -n 's/^  \([0-9]\)  .*/\1/p' | tr '\n' ' ')
check "the manual page explains exit codes ${codes}" \
  bash -c "[ -n '$codes' ] && for c in $codes; do sed -n '/^.SH EXIT STATUS/,/^.SH /p' '$manual' | grep -qx \".B \$c\" || exit 1; done"

# 2. The adapters table: prefix lengths, link words, "-" for what is absent.
# Both adapters here are veth ends: virtual, listed only with --all (or named by ADAPTER).
in_laptop "$ctl" adapters >"$work/adapters" 2>"$work/adapters.err"
check "adapters leaves virtual interfaces out" \
  bash -c "[ $? = 0 ] && ! grep -Eq ' ($LAPTOP_IF|$OFF_IF)\$' '$work/adapters'"
in_laptop "$ctl" adapters --all >"$work/adapters" 2>"$work/adapters.err"
check "adapters --all exits 0, nothing on stderr" bash -c "[ $? = 0 ] && [ ! -s '$work/adapters.err' ]"
check "an adapter up, with prefix length, no gateway, fixed address" \
  bash -c "grep -Eq '^[0-9]+ +up +169\.254\.1\.1/16 +- +no +$LAPTOP_IF\$' '$work/adapters'"
check "one switched off: down, and no address, gateway or DHCP flag" \
  bash -c "grep -Eq '^[0-9]+ +down +- +- +- +$OFF_IF\$' '$work/adapters'"
cable_unplug
check "the cable pulled: no-carrier" \
  wait_for 5 bash -c "ip netns exec '$LAPTOP_NS' '$ctl' adapters --all | grep -Eq ' no-carrier .* $LAPTOP_IF\$'"
cable_plug
in_laptop "$ctl" adapters --all --json >"$work/adapters.json"
check "--json: one object per line, absent values null" python3 - "$work/adapters.json" "$LAPTOP_IF" "$OFF_IF" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
by_name = {row["description"]: row for row in rows}
up, off = by_name[sys.argv[2]], by_name[sys.argv[3]]
assert all(isinstance(row, dict) for row in rows)
assert up["address"] == "169.254.1.1" and up["prefix"] == 16 and up["gateway"] is None, up
assert off["link"] == "down" and off["address"] is None and off["dhcp"] is None, off
PY

# 3. discover: --count ends once enough answered; the table fits 80 columns.
in_device_background "$sim" serve --location "The far end of the east wing 12" \
  --serial SN-0123456789-ABCDEFGHIJKLMNOP --type "Door outstation, two-wire" --port 8080 \
  --log "$work/sim.log" >/dev/null
sim_pid=$!
wait_for 5 grep -q READY "$work/sim.log"
start=$(date +%s%N)
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --count 1 --wait 20 >"$work/table" 2>"$work/table.err"
status=$? elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "discover --count 1 exits 0 with one device" bash -c "[ $status = 0 ] && [ \$(grep -c '^169\.254\.1\.2 ' '$work/table') = 1 ]"
check "and ends long before its 20 s wait (${elapsed_ms} ms)" test "$elapsed_ms" -lt 5000
check "the table fits 80 columns" bash -c "[ \$(LC_ALL=C.UTF-8 wc -L < '$work/table') -le 80 ]"
check "long texts are cut, the row keeps its columns" \
  grep -Eq '^169\.254\.1\.2 +8080 +Door outs… +SN-0123456789… +The far end of the east wi…$' "$work/table"
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --count 2 --wait 1 >"$work/table" 2>"$work/table.err"
check "--count 2 with one device: exit 1, the one listed, why on stderr" \
  bash -c "[ $? = 1 ] && grep -q '^169\.254\.1\.2 ' '$work/table' && grep -q '1 of 2' '$work/table.err'"
in_laptop "$ctl" discover --adapter "$LAPTOP_IF" --count 1 --json >"$work/json" 2>/dev/null
check "--json has the details the table leaves out" \
  grep -q '"elapsed_ms":.*"location":"The far end of the east wing 12".*"mac":' "$work/json"

finish
