#!/usr/bin/env bash
# Replays across machines: the replay maker of each build (x86-64 here, the
# aarch64 one under qemu) plays the same scripted runs and writes their
# replay files and final states; the two sets must be the same bytes, and
# each machine's program verifies the other's replays (the same numbers,
# printed the same) and plays them to the same final states.
#
#   replays_across.sh <native build> <aarch64 build> <work dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
native=$1 cross=$2 work=$3
arm=("$here/../tools/handheld/aarch64_run.sh")
fail=0
rm -rf "$work"
mkdir -p "$work"

"$native/tests/replay_maker" write "$work/x86-64" >/dev/null || { echo "FAIL the x86-64 replay maker" >&2; exit 1; }
"${arm[@]}" "$cross/tests/replay_maker" write "$work/aarch64" >/dev/null ||
  { echo "FAIL the aarch64 replay maker" >&2; exit 1; }
if ! diff -r "$work/x86-64" "$work/aarch64" >&2; then
  echo "FAIL the two machines recorded different replays or final states" >&2
  fail=1
fi

# verify <label> <program...>: each replay of the other machine's, in order.
verify() {
  local from=$1 to=$2
  shift 2
  local file rc
  : >"$work/$to-verifies-$from.txt"
  for file in "$work/$from"/*.replay; do
    "$@" --verify "$file" >>"$work/$to-verifies-$from.txt" 2>&1
    rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "FAIL $to --verify $from's $(basename "$file"): exit $rc" >&2
      tail -n 1 "$work/$to-verifies-$from.txt" >&2
      fail=1
    fi
  done
}
verify x86-64 aarch64 "${arm[@]}" "$cross/nyrel-stack"
verify aarch64 x86-64 "$native/nyrel-stack"
if ! diff "$work/aarch64-verifies-x86-64.txt" "$work/x86-64-verifies-aarch64.txt" >&2; then
  echo "FAIL the two machines printed different numbers" >&2
  fail=1
fi
"${arm[@]}" "$cross/tests/replay_maker" check "$work/x86-64" >/dev/null ||
  { echo "FAIL aarch64 plays x86-64's replays to other final states" >&2; fail=1; }
"$native/tests/replay_maker" check "$work/aarch64" >/dev/null ||
  { echo "FAIL x86-64 plays aarch64's replays to other final states" >&2; fail=1; }

[ $fail -eq 0 ] && echo "replays across machines: $(ls "$work/x86-64"/*.replay | wc -l) replays, the same bytes, verified and played to the same final states both ways"
exit $fail
