#!/usr/bin/env bash
# nyrel-stack --verify from the command line: a replay that plays to its
# numbers (exit 0), one whose numbers were altered (3), and files that hold
# no finished replay to read (1, with one line on stderr and nothing on
# stdout): none, a FIFO (refused at once, never waited on), a directory, a
# file larger than any replay, a file cut short and a run still in play. --help names the option.
#
#   verify_command.sh <nyrel-stack> <replay_maker> <work dir> [emulator...]
set -uo pipefail
program=$1 maker=$2 work=$3
shift 3
emulator=("$@")
fail=0
rm -rf "$work"
mkdir -p "$work"

run() { "${emulator[@]}" "$@"; }
# expect <what> <status> <stdout lines> <stderr lines> <text on one of them> <file>
expect() {
  local what=$1 status=$2 out_lines=$3 err_lines=$4 text=$5 file=$6 rc
  run "$program" --verify "$file" >"$work/out" 2>"$work/err"
  rc=$?
  local got_out got_err
  got_out=$(wc -l <"$work/out") got_err=$(wc -l <"$work/err")
  if [ "$rc" -ne "$status" ] || [ "$got_out" -ne "$out_lines" ] || [ "$got_err" -ne "$err_lines" ] ||
     ! grep -qF -- "$text" "$work/out" "$work/err"; then
    echo "FAIL $what: exit $rc (want $status), $got_out/$got_err lines on stdout/stderr (want $out_lines/$err_lines), want \"$text\"" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    fail=1
  else
    echo "ok   $what: $(cat "$work/out" "$work/err")"
  fi
}

run "$maker" write "$work/runs" >/dev/null || { echo "FAIL the replay maker" >&2; exit 1; }
good=$work/runs/Sprint-careful.replay
run "$maker" alter score "$good" "$work/altered.replay" || { echo "FAIL altering a replay" >&2; exit 1; }
run "$maker" alter in-play "$good" "$work/in-play.replay" || { echo "FAIL altering a replay" >&2; exit 1; }
head -c 100 "$good" >"$work/cut.replay"
mkfifo "$work/fifo"
mkdir "$work/directory.replay"
truncate -s 2M "$work/huge.replay"

expect "a good replay" 0 1 0 "matches the replay" "$good"
expect "altered numbers" 3 1 0 "the replay says" "$work/altered.replay"
expect "no file" 1 0 1 "no such file" "$work/none.replay"
expect "a FIFO" 1 0 1 "not a regular file" "$work/fifo"
expect "a directory" 1 0 1 "not a regular file" "$work/directory.replay"
expect "a huge file" 1 0 1 "not a regular file" "$work/huge.replay"
expect "cut short" 1 0 1 "cut short" "$work/cut.replay"
expect "a run still in play" 1 0 1 "still in play" "$work/in-play.replay"

run "$program" --help >"$work/help" 2>&1
rc=$?
if [ "$rc" -ne 0 ] || ! grep -qF -- "--verify FILE" "$work/help"; then
  echo "FAIL --help: exit $rc" >&2
  cat "$work/help" >&2
  fail=1
fi
exit $fail
