#!/usr/bin/env bash
# One short fuzzing round of a libFuzzer target on a scratch copy of its seed
# corpus (the seeds in the tree stay as they are): run_fuzz.sh TARGET CORPUS.
# FUZZ_SECONDS (default 30) sets the length.
set -euo pipefail
target=$1
corpus=$2
work=$(mktemp -d /tmp/zelkor-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ -d "$corpus" ]; then
  cp -r "$corpus"/. "$work"/
fi
echo "fuzzing $(basename "$target") for ${FUZZ_SECONDS:-30} s"
"$target" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 "$work" 2>&1 | tail -n 12
