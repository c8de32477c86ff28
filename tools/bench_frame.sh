#!/usr/bin/env bash
# What one frame of the game costs beside a bare raylib loop on the same
# raylib, under Xvfb (a benchmark, run by hand; no test depends on it).
#
#   tools/bench_frame.sh [rounds] [seconds]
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
# included), its peak resident memory, and the median and 99th percentile of
# its frame working time (bench/frame/frame_clock.c: from the end of one
# EndDrawing to the swap of the next frame, without raylib's wait). The table
# gives each figure's median over the rounds and, for home and play, the
# ratio to bare of the same round as min / median / max.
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
# There is no sound card in the runs (ALSA gets an empty configuration), so
# neither program mixes audio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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

# run NAME ROUND: one measured run; appends "name round cpu rss_mb median p99".
run() {
  local name=$1 round=$2 times="$work/$1-$2.times" saves="$work/$1-$2.saves" pid title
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
    NYREL_FRAME_TIMES="$times" LD_PRELOAD="$work/frame_clock.so" "$@" >/dev/null 2>&1 &
  pid=$!
  DISPLAY=$display "$work/x_drive" focus "$title"
  if [ "$name" = play ] || [ "$name" = play0 ]; then
    sleep 1.2                                  # the input gate opens
    DISPLAY=$display "$work/x_drive" tap space # Continue
    sleep 3                                    # GET READY
  fi
  sleep "$warmup"
  local t0 f0 t1 f1 rss
  t0=$(cpu_ticks "$pid"); f0=$(wc -l <"$times")
  sleep "$seconds"
  t1=$(cpu_ticks "$pid"); f1=$(wc -l <"$times")
  rss=$(awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/$pid/status")
  if [ -n "${NYREL_BENCH_SHOTS:-}" ]; then
    mkdir -p "$NYREL_BENCH_SHOTS"
    DISPLAY=$display import -window root "$NYREL_BENCH_SHOTS/$name-$round.png"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sed -n "$((f0 + 1)),${f1}p" "$times" | sort -g | awk -v name="$name" -v round="$round" -v rss="$rss" \
    -v cpu="$(awk -v d="$((t1 - t0))" -v hz="$ticks" -v s="$seconds" 'BEGIN { print 100 * d / hz / s }')" '
      { v[NR] = $1 }
      END {
        if (NR == 0) { print "bench_frame: no frames from " name > "/dev/stderr"; exit 1 }
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        p99 = v[int(0.99 * (NR - 1)) + 1]
        printf "%s %d %.2f %.1f %.4f %.4f\n", name, round, cpu, rss, median, p99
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
awk -v others="home play$([ -n "$baseline" ] && echo " home0 play0")" '
  { cpu[$1, $2] = $3; rss[$1, $2] = $4; med[$1, $2] = $5; p99[$1, $2] = $6; n = $2 > n ? $2 : n }
  function sorted_median(a, count,   i, j, t) {
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
  }
  function figure(name, metric,   r, a) {
    for (r = 1; r <= n; r++) a[r] = metric == "cpu" ? cpu[name, r] : metric == "rss" ? rss[name, r] : metric == "med" ? med[name, r] : p99[name, r]
    return sorted_median(a, n)
  }
  function ratios(name, metric,   r, a, lo, hi) {
    for (r = 1; r <= n; r++) {
      if (metric == "cpu") a[r] = cpu[name, r] / cpu["bare", r]
      else if (metric == "rss") a[r] = rss[name, r] / rss["bare", r]
      else if (metric == "med") a[r] = med[name, r] / med["bare", r]
      else a[r] = p99[name, r] / p99["bare", r]
    }
    lo = a[1]; hi = a[1]
    for (r = 2; r <= n; r++) { if (a[r] < lo) lo = a[r]; if (a[r] > hi) hi = a[r] }
    return sprintf("%.2f / %.2f / %.2f", lo, sorted_median(a, n), hi)
  }
  END {
    split("cpu rss med p99", metrics, " ")
    label["cpu"] = "CPU %"; label["rss"] = "peak RSS MB"; label["med"] = "frame median ms"; label["p99"] = "frame p99 ms"
    count = split(others, names, " ")
    printf "%-16s %9s", "", "bare"
    for (i = 1; i <= count; i++) printf " %9s", names[i]
    printf "\n"
    for (m = 1; m <= 4; m++) {
      k = metrics[m]
      printf "%-16s %9.3f", label[k], figure("bare", k)
      for (i = 1; i <= count; i++) printf " %9.3f", figure(names[i], k)
      printf "\n"
    }
    printf "\nratio to bare, min / median / max over the rounds\n%-16s", ""
    for (i = 1; i <= count; i++) printf " %-21s", names[i] "/bare"
    printf "\n"
    for (m = 1; m <= 4; m++) {
      k = metrics[m]
      printf "%-16s", label[k]
      for (i = 1; i <= count; i++) printf " %-21s", ratios(names[i], k)
      printf "\n"
    }
  }' "$work/results"
