#!/usr/bin/env bash
# Long-running checks of the real program under Xvfb.
#
#   tools/bench/soak.sh [minutes]     random play across every scene for that long
#                               (default 5) with the sanitizer build
#                               (build-asan/nyrel-stack): no crash, no
#                               sanitizer report, resident memory flat after
#                               the first minute; prints the memory curve.
#   tools/bench/soak.sh --valgrind    the normal build started, stepped through a
#                               few menus and closed under valgrind memcheck:
#                               no definite leak (tools/bench/valgrind.supp holds
#                               the proven GL driver and X library ones).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${NYREL_JOBS:-$(nproc)}

# The driver is the soak window test of the normal build.
cmake -S . -B build -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j "$jobs" --target window_soak_test nyrel-stack >/dev/null || exit 1
driver="$root/build/tests/window/window_soak_test"
work=$(mktemp -d /tmp/nyrel-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = "--valgrind" ]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
  log="$root/build/valgrind-soak.log"
  wrapper="$work/nyrel-stack-valgrind"
  cat >"$wrapper" <<WRAP
#!/bin/sh
exec valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \\
  --errors-for-leak-kinds=definite --num-callers=30 --keep-debuginfo=yes \\
  --suppressions="$root/tools/bench/valgrind.supp" --gen-suppressions=all \\
  --log-file="$log" "$root/build/nyrel-stack" "\$@"
WRAP
  chmod +x "$wrapper"
  NYREL_TEST_PROGRAM="$wrapper" NYREL_SOAK_PATIENCE=240 \
    "$driver" --gtest_filter=Soak.StartAndClose || { echo "the program failed under valgrind; see $log"; exit 1; }
  sed -n '/HEAP SUMMARY/,$p' "$log" | sed 's/^==[0-9]*== //'
  definite=$(grep -o 'definitely lost: [0-9,]* bytes' "$log" | grep -o '[0-9,]*' | tr -d , | head -1)
  errors=$(grep -o 'ERROR SUMMARY: [0-9,]* errors' "$log" | grep -o '[0-9,]*' | tr -d , | head -1)
  if [ "${definite:-0}" != "0" ] || [ "${errors:-1}" != "0" ]; then
    echo "memcheck errors or definite leaks: see $log"
    exit 1
  fi
  echo "no memcheck error and no definite leak (log: $log)"
  exit 0
fi

minutes=${1:-5}
cmake -S . -B build-asan -DNYREL_WERROR=ON -DNYREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build-asan -j "$jobs" --target nyrel-stack >/dev/null || exit 1
report="$root/build/soak-memory.txt"
NYREL_TEST_PROGRAM="$root/build-asan/nyrel-stack" NYREL_SOAK_SECONDS=$((minutes * 60)) NYREL_SOAK_REPORT="$report" \
  "$driver" --gtest_filter=Soak.RandomPlayAcrossEveryScene
status=$?
[ -f "$report" ] && echo "memory curve: $report"
exit $status
