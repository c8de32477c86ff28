#!/usr/bin/env bash
# What one frame of the game costs beside a bare raylib loop on the same
# raylib, under Xvfb (a benchmark, run by hand; no test depends on it).
#
#   tools/bench/bench_frame.sh [rounds] [seconds]
#
# Three programs run one after another, in an order that rotates from round
# to round (default 5 rounds of 10 s measured each, after 3 s of warm-up):
#
#   bare   bench/frame/bare_loop.c: opens the window and clears it, 60 fps
#   home   the game at Home, default settings (motion effects on)
#   play   the game in a Marathon run at level 7 with a small stack, after
#          GET READY (Continue from a checkpoint)
#
# For every run: CPU % of the process (all its threads, the GL rasterizer's
# included), its page faults per second (minor and major) and peak resident
# memory, the median and 99th percentile of its frame working time
# (bench/frame/frame_clock.c: from the end of one EndDrawing to the swap of
# the next frame, without raylib's wait), and its start-up: from the return
# of InitWindow (the window is open and mapped) to the swap of the first
# frame. The table gives each figure's median over the rounds and, for home
# and play, the ratio to bare of the same round as min / median / max ("-"
# where bare's figure is 0).
#
# Every program measured must load the same libraylib as the bare loop,
# which is built against the raylib of this tree: the script stops when one
# resolves another (a program from another tree, or a build whose rpath
# names other libraries), since the floor would then be another library's.
#
# Environment:
#   NYREL_BENCH_SIZE     display size, default 640x480 (the handheld's)
#   NYREL_BENCH_PROGRAM  the game to measure, default build/nyrel-stack (built
#                        first when it is the default)
#   NYREL_BENCH_BASELINE another build of the game (say, before a change):
#                        measured in the same rounds as "home0" and "play0",
#                        so that two builds are compared under the same load
#   NYREL_BENCH_SHOTS    a directory: keeps a screenshot of every run's last
#                        measured frame there, to see what was measured
#   LP_NUM_THREADS       handed to every run: the rasterizer threads of Mesa's
#                        llvmpipe (unset: one per core); the floor depends on
#                        it, so the output names it
# There is no sound card in the runs (ALSA gets an empty configuration), so
# neither program mixes audio.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

rounds=${1:-5}
seconds=${2:-10}
warmup=3
size=${NYREL_BENCH_SIZE:-640x480}
program=${NYREL_BENCH_PROGRAM:-}
baseline=${NYREL_BENCH_BASELINE:-}
if [ -z "$program" ]; then
  cmake -S . -B build -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j 8 --target nyrel-stack >/dev/null
  program=$root/build/nyrel-stack
fi

# The raylib the game runs on.
if [ -f "$root/.deps/lib/libraylib.so.600" ]; then
  raylib_cflags="-I$root/.deps/include"
  raylib_libs="-L$root/.deps/lib -Wl,-rpath,$root/.deps/lib -lraylib"
else
  raylib_cflags=$(pkg-config --cflags raylib)
  raylib_libs=$(pkg-config --libs raylib)
fi

work=$(mktemp -d /tmp/nyrel-bench-frame-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2086
cc -O2 -o "$work/bare_loop" bench/frame/bare_loop.c $raylib_cflags $raylib_libs -lm
cc -O2 -shared -fPIC -o "$work/frame_clock.so" bench/frame/frame_clock.c -ldl
cc -O2 -o "$work/x_drive" bench/frame/x_drive.c -lX11 -lXtst

# The libraylib a program loads in the runs' clean environment, with every
# link resolved; empty when it loads none.
loaded_raylib() {
  local path
  path=$(env -i PATH="$PATH" ldd "$1" 2>/dev/null | awk '$1 ~ /^libraylib\.so/ && $3 ~ /^\// { print $3; exit }')
  [ -n "$path" ] && readlink -f "$path"
}
floor_raylib=$(loaded_raylib "$work/bare_loop")
[ -n "$floor_raylib" ] || { echo "bench_frame: the bare loop loads no libraylib" >&2; exit 1; }
for measured in "$program" ${baseline:+"$baseline"}; do
  measured_raylib=$(loaded_raylib "$measured")
  if [ "$measured_raylib" != "$floor_raylib" ]; then
    echo "bench_frame: $measured loads ${measured_raylib:-no libraylib}, the bare loop $floor_raylib;" \
      "measure it against its own tree's raylib (run that tree's tools/bench/bench_frame.sh)" >&2
    exit 1
  fi
done
threads_note=${LP_NUM_THREADS:+LP_NUM_THREADS=$LP_NUM_THREADS}
threads_note=${threads_note:-"LP_NUM_THREADS unset (llvmpipe: one rasterizer thread per core, $(nproc) here)"}

# One private X server for every run.
display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "bench_frame: no free display number"; exit 1; }
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

printf '# no sound device\n' >"$work/alsa.conf"

# A Marathon checkpoint at level 7 (52 lines) with four rows of stack.
row() { local r=$1 out="[" c; for ((c = 0; c < 10; c++)); do out+="${r:c:1}"; [ "$c" -lt 9 ] && out+=","; done; echo "$out]"; }
grid="["
for ((r = 0; r < 18; r++)); do grid+="$(row 0000000000),"; done
grid+="$(row 0220000000),$(row 0220050007),$(row 3111150677),$(row 3344556670)]"
cat >"$work/play.json" <<EOF
{"options":{"music":true,"sound":true,"ghost":true,"motion":true},"best_score":90000,"best_sprint":83.45,
 "checkpoint":{"mode":"Marathon","grid":$grid,"active":{"kind":"T","rot":0,"x":3,"y":2},"next":["I","O","S"],
 "held":"L","hold_used":false,"lines":52,"score":48210,"elapsed":187.5,"ended":false,"won":false,
 "bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":3},"fall":0.0,"lock":0.0,"resets":0,
 "lowest":2,"twisted":false,"combo":0,"chain":false}}
EOF

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Minor plus major page faults of a process so far.
page_faults() { awk '{ print $10 + $12 }' "/proc/$1/stat"; }

# run NAME ROUND: one measured run; appends
# "name round cpu rss_mb median p99 faults_per_s first_frame_ms".
run() {
  local name=$1 round=$2 times="$work/$1-$2.times" first="$work/$1-$2.first" saves="$work/$1-$2.saves" pid title
  mkdir -p "$saves"
  case $name in
    bare) title="bare raylib loop"; set -- "$work/bare_loop" ;;
    home) title="Nyrel Stack"; set -- "$program" ;;
    play) title="Nyrel Stack"; set -- "$program"; cp "$work/play.json" "$saves/progress.json" ;;
    home0) title="Nyrel Stack"; set -- "$baseline" ;;
    play0) title="Nyrel Stack"; set -- "$baseline"; cp "$work/play.json" "$saves/progress.json" ;;
  esac
  env -i PATH="$PATH" DISPLAY="$display" HOME="$saves" PELLAN_SAVE_DIR="$saves" LANG=C.UTF-8 \
    ALSA_CONFIG_PATH="$work/alsa.conf" PULSE_SERVER=unix:/nonexistent/nyrel-bench \
    ${LP_NUM_THREADS:+LP_NUM_THREADS="$LP_NUM_THREADS"} \
    NYREL_FRAME_TIMES="$times" NYREL_FIRST_FRAME="$first" LD_PRELOAD="$work/frame_clock.so" "$@" >/dev/null 2>&1 &
  pid=$!
  DISPLAY=$display "$work/x_drive" focus "$title"
  if [ "$name" = play ] || [ "$name" = play0 ]; then
    sleep 1.2                                  # the input gate opens
    DISPLAY=$display "$work/x_drive" tap space # Continue
    sleep 3                                    # GET READY
  fi
  sleep "$warmup"
  local t0 f0 p0 t1 f1 p1 rss
  t0=$(cpu_ticks "$pid"); f0=$(wc -l <"$times"); p0=$(page_faults "$pid")
  sleep "$seconds"
  t1=$(cpu_ticks "$pid"); f1=$(wc -l <"$times"); p1=$(page_faults "$pid")
  rss=$(awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/$pid/status")
  if [ -n "${NYREL_BENCH_SHOTS:-}" ]; then
    mkdir -p "$NYREL_BENCH_SHOTS"
    DISPLAY=$display import -window root "$NYREL_BENCH_SHOTS/$name-$round.png"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sed -n "$((f0 + 1)),${f1}p" "$times" | sort -g | awk -v name="$name" -v round="$round" -v rss="$rss" \
    -v cpu="$(awk -v d="$((t1 - t0))" -v hz="$ticks" -v s="$seconds" 'BEGIN { print 100 * d / hz / s }')" \
    -v faults="$(awk -v d="$((p1 - p0))" -v s="$seconds" 'BEGIN { print d / s }')" \
    -v first="$(cat "$first" 2>/dev/null || echo nan)" '
      { v[NR] = $1 }
      END {
        if (NR == 0) { print "bench_frame: no frames from " name > "/dev/stderr"; exit 1 }
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        p99 = v[int(0.99 * (NR - 1)) + 1]
        printf "%s %d %.2f %.1f %.4f %.4f %.1f %.2f\n", name, round, cpu, rss, median, p99, faults, first
      }' >>"$work/results"
}

names=(bare home play)
[ -n "$baseline" ] && names+=(home0 play0)
for ((round = 1; round <= rounds; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    run "${names[$(((round + k) % ${#names[@]}))]}" "$round"
  done
  echo "round $round of $rounds done" >&2
done

echo "frame cost under Xvfb $size, $rounds rounds of ${seconds} s; $program beside a bare raylib loop"
[ -n "$baseline" ] && echo "home0 and play0: $baseline"
echo "raylib: $floor_raylib; $threads_note"
awk -v others="home play$([ -n "$baseline" ] && echo " home0 play0")" '
  {
    for (k = 1; k <= 6; k++) value[k, $1, $2] = $(k + 2)
    n = $2 > n ? $2 : n
  }
  function sorted_median(a, count,   i, j, t) {
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
  }
  function figure(name, k,   r, a) {
    for (r = 1; r <= n; r++) a[r] = value[k, name, r]
    return sorted_median(a, n)
  }
  # The ratio of one program to another in the same rounds, min / median / max.
  function ratios(name, base, k,   r, a, lo, hi) {
    for (r = 1; r <= n; r++) {
      if (value[k, base, r] == 0) return "-"
      a[r] = value[k, name, r] / value[k, base, r]
    }
    lo = a[1]; hi = a[1]
    for (r = 2; r <= n; r++) { if (a[r] < lo) lo = a[r]; if (a[r] > hi) hi = a[r] }
    return sprintf("%.2f / %.2f / %.2f", lo, sorted_median(a, n), hi)
  }
  function ratio_table(title, count, names, bases,   i, k) {
    printf "\n%s, min / median / max over the rounds\n%-18s", title, ""
    for (i = 1; i <= count; i++) printf " %-21s", names[i] "/" bases[i]
    printf "\n"
    for (k = 1; k <= 6; k++) {
      printf "%-18s", label[k]
      for (i = 1; i <= count; i++) printf " %-21s", ratios(names[i], bases[i], k)
      printf "\n"
    }
  }
  END {
    split("CPU %|peak RSS MB|frame median ms|frame p99 ms|page faults / s|first frame ms", label, "|")
    count = split(others, names, " ")
    printf "%-18s %9s", "", "bare"
    for (i = 1; i <= count; i++) printf " %9s", names[i]
    printf "\n"
    for (k = 1; k <= 6; k++) {
      printf "%-18s %9.3f", label[k], figure("bare", k)
      for (i = 1; i <= count; i++) printf " %9.3f", figure(names[i], k)
      printf "\n"
    }
    for (i = 1; i <= count; i++) bare[i] = "bare"
    ratio_table("ratio to bare", count, names, bare)
    if (count > 2) {
      against[1] = "home"; against[2] = "play"; base[1] = "home0"; base[2] = "play0"
      ratio_table("ratio to the baseline", 2, against, base)
    }
  }' "$work/results"
