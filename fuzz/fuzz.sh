#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) in build-fuzz
# and runs each for a bounded time: the progress reader, the snapshot reader,
# the replay file reader (with a bounded playback of what it accepts), the
# mapping configuration reader, the event-device drain and the system
# font check (with raylib's TrueType reader on the fonts it lets through).
#
#   fuzz/fuzz.sh [seconds per target]     (default 20)
#
# Seeds are written by the program's own writers (fuzz_seeds) into
# build-fuzz/seeds. The font target's are the fonts the build makes, Debian's
# DejaVu fonts, AR PL UMing cut to the game's characters, and fonts made for
# the game's characters the way hostile platform fonts were: composites
# nested deep or shared thousands of times, points far outside their boxes,
# metrics of one unit, each at the check's bound and one step past it. What a
# run learns is kept in build-fuzz/corpus, so a later run goes on from there.
#
# Each input has a budget: 10 s and 2048 MB for the readers of text; 10 s,
# 1024 MB of resident memory and no single allocation over 64 MB for the
# font target, where a real Han font takes 0.2 s and 70 MB and the heaviest
# font the check lets through 3.6 s and 190 MB (sanitizers, the reader run
# twice). An input past its budget is a finding, as a crash is. A crash leaves its input in
# build-fuzz/crashes/<target>/ and makes the script fail; every such input
# belongs in tests/app/reliability.cpp as a unit test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build="$root/build-fuzz"
jobs=${NYREL_JOBS:-$(nproc)}
targets=(progress snapshot replay mapping event_device font)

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
# DejaVu Sans Bold with the top bit of its format 12 group count set: it maps
# no character at all, and raylib crashed building an atlas of no glyph.
/usr/bin/python3 - "$build/seeds/font" <<'PY' || true
import struct, sys
data = bytearray(open("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "rb").read())
tables = {bytes(data[12 + 16 * i:16 + 16 * i]): struct.unpack(">I", data[20 + 16 * i:24 + 16 * i])[0]
          for i in range(struct.unpack(">H", data[4:6])[0])}
cmap = tables[b"cmap"]
for i in range(struct.unpack(">H", data[cmap + 2:cmap + 4])[0]):
    at = cmap + struct.unpack(">I", data[cmap + 8 + 8 * i:cmap + 12 + 8 * i])[0]
    if struct.unpack(">H", data[at:at + 2])[0] == 12:
        data[at + 12] ^= 0x80
        break
open(sys.argv[1] + "/dejavu-no-character.ttf", "wb").write(data)
PY
# A face of AR PL UMing (fonts-arphic-uming) cut to the Han set, small enough
# for the target's input size.
if [ -f /usr/share/fonts/truetype/arphic/uming.ttc ]; then
  awk '{ printf "%x\n", $1 }' "$build/assets/han-set.txt" >"$build/seeds/han-set.hex"
  /usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/arphic/uming.ttc --font-number=0 \
    --unicodes-file="$build/seeds/han-set.hex" --output-file="$build/seeds/font/uming-han-set.ttf" 2>/dev/null || true
fi

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes" "$build/seeds/$target"
  log="$build/fuzz-$target.log"
  # Fonts are whole files of tables, replays bytes of their own; the
  # readers of text take JSON.
  if [ "$target" = font ]; then
    dict="$root/fuzz/font.dict" max_len=1048576 budget=(-timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=64)
  elif [ "$target" = replay ]; then
    dict="$root/fuzz/replay.dict" max_len=8192 budget=(-timeout=10 -rss_limit_mb=2048)
  else
    dict="$root/fuzz/json.dict" max_len=8192 budget=(-timeout=10 -rss_limit_mb=2048)
  fi
  printf '== fuzz_%s, %s s\n' "$target" "$seconds"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -dict="$dict" \
      -max_len=$max_len "${budget[@]}" -print_final_stats=1 \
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
