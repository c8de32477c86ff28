#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) in build-fuzz
# and runs each for a bounded time: the progress reader, the snapshot reader,
# the mapping configuration reader, the event-device drain and the system
# font check (with raylib's TrueType reader on the fonts it lets through).
#
#   tools/fuzz.sh [seconds per target]     (default 20)
#
# Seeds are written by the program's own writers (fuzz_seeds) into
# build-fuzz/seeds (the font target's are the fonts the build makes and
# Debian's DejaVu fonts); what a run learns is kept in build-fuzz/corpus, so a
# later run goes on from there. A crash leaves its input in
# build-fuzz/crashes/<target>/ and makes the script fail; every such input
# belongs in tests/reliability.cpp as a unit test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build="$root/build-fuzz"
jobs=$(nproc)
targets=(progress snapshot mapping event_device font)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNYREL_FUZZ=ON -DNYREL_SANITIZE=ON -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target fuzz_seeds nyrel_test_fonts $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null || exit 1

rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds" || exit 1
mkdir -p "$build/seeds/font"
cp "$build"/assets/*.ttf "$build/seeds/font/" || exit 1
for seed in DejaVuSans-Bold.ttf DejaVuSansMono.ttf; do
  cp "/usr/share/fonts/truetype/dejavu/$seed" "$build/seeds/font/" 2>/dev/null || true
done

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes" "$build/seeds/$target"
  log="$build/fuzz-$target.log"
  # Fonts are whole files of tables; the readers of text take JSON.
  if [ "$target" = font ]; then dict="$root/fuzz/font.dict" max_len=1048576; else dict="$root/fuzz/json.dict" max_len=8192; fi
  printf '== fuzz_%s, %s s\n' "$target" "$seconds"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -dict="$dict" \
      -max_len=$max_len -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$build/seeds/$target" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  units=$(ls "$corpus" | wc -l)
  if [ $rc -ne 0 ]; then
    status=1
    printf '   FAILED (exit %s): see %s and %s\n' "$rc" "$log" "$crashes"
    grep -E 'ERROR|property broken|SUMMARY' "$log" | head -5 | sed 's/^/   /'
  else
    printf '   %s executions, corpus %s inputs, no crash\n' "${runs:-?}" "$units"
  fi
done
exit $status
