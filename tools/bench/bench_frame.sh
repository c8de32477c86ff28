#!/usr/bin/env bash
# What one frame of the game costs beside a bare raylib loop on the same
# raylib, under Xvfb (a benchmark, run by hand; no test depends on it).
#
#   tools/bench/bench_frame.sh [rounds] [seconds]
#
# The programs run one after another, in an order that rotates from round
# to round (default 5 rounds of 10 s measured each, after 3 s of warm-up):
#
#   bare   bench/frame/bare_loop.c: opens the window and clears it, 60 fps
#   home   the game at Home, default settings (motion effects on)
#   play   the game in a Marathon run at level 7 with a small stack, after
#          GET READY (Continue from a checkpoint)
#   pause  the same run paused, motion effects off } still screens, with
#   still  Home, motion effects off                 } NYREL_BENCH_STILL=1
#
# For every run: CPU % of the process (all its threads, the GL rasterizer's
# included) and of its main thread alone (what the game itself, raylib and
# the GL driver's front end cost: what stays on the CPU when a GPU does the
# filling), context switches a second (the process's, the main thread's),
# frames presented and input polls a second (raylib polls once a loop, drawn
# or resting; 60 shows the frame pacing), its page faults per second (minor
# and major) and peak resident memory, the median and 99th percentile of its
# frame working time (bench/frame/frame_clock.c: from the end of one
# EndDrawing to the swap of the next frame, without raylib's wait), what
# each presented frame asks of the GL driver (bench/frame/gl_count.c: GL
# calls, draw calls, batch flushes, buffer uploads and their kB, program
# switches, texture binds), and its start-up: from the return of InitWindow
# (the window is open and mapped) to the swap of the first frame, with a
# cold shader cache (Mesa's MESA_SHADER_CACHE_DIR, empty and private to the
# run) and with a warm one (the program started again on the cache the run
# filled, until its first frame). The table gives each figure's median over
# the rounds and, for the game, the ratio to bare of the same round as min /
# median / max ("-" where bare's figure is 0). The machine's load average is
# printed before and after.
#
# Every program measured must load the same libraylib as the bare loop,
# which is built against the raylib the game loads: the script stops when
# one resolves another (a baseline from another tree, or a build whose rpath
# names other libraries), since the floor would then be another library's.
#
# Environment:
#   NYREL_BENCH_RENDERER gl33 (default: build/, raylib in .deps) or es2
#                        (build-es2/, raylib for OpenGL ES 2.0 in .deps/es2)
#   NYREL_BENCH_SIZE     display size, default 640x480 (the handheld's)
#   NYREL_BENCH_PROGRAM  the game to measure, default build/nyrel-stack or
#                        build-es2/nyrel-stack (built first when it is the
#                        default)
#   NYREL_BENCH_BASELINE another build of the game (say, before a change):
#                        measured in the same rounds as "home0" and "play0"
#                        (and "pause0", "still0"), so that two builds are
#                        compared under the same load
#   NYREL_BENCH_STILL    1: the still screens too (pause, still)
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
renderer=${NYREL_BENCH_RENDERER:-gl33}
program=${NYREL_BENCH_PROGRAM:-}
baseline=${NYREL_BENCH_BASELINE:-}
case $renderer in
  gl33) build_dir=build; deps_args=() ;;
  es2) build_dir=build-es2; deps_args=(-DNYREL_DEPS="$root/.deps/es2") ;;
  *) echo "bench_frame: NYREL_BENCH_RENDERER is gl33 or es2, not $renderer" >&2; exit 2 ;;
esac
if [ -z "$program" ]; then
  cmake -S . -B "$build_dir" -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${deps_args[@]}" >/dev/null
  cmake --build "$build_dir" -j 6 --target nyrel-stack >/dev/null
  program=$root/$build_dir/nyrel-stack
fi

work=$(mktemp -d /tmp/nyrel-bench-frame-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The libraylib a program loads in the runs' clean environment, with every
# link resolved; empty when it loads none.
loaded_raylib() {
  local path
  path=$(env -i PATH="$PATH" ldd "$1" 2>/dev/null | awk '$1 ~ /^libraylib\.so/ && $3 ~ /^\// { print $3; exit }')
  [ -n "$path" ] && readlink -f "$path"
}

# The bare loop is built against the raylib the game loads, with its header.
game_raylib=$(loaded_raylib "$program") || true
[ -n "$game_raylib" ] || { echo "bench_frame: $program loads no libraylib" >&2; exit 1; }
raylib_prefix=$(dirname "$(dirname "$game_raylib")")
if [ -f "$raylib_prefix/include/raylib.h" ]; then
  raylib_cflags="-I$raylib_prefix/include"
  raylib_libs="-L$(dirname "$game_raylib") -Wl,-rpath,$(dirname "$game_raylib") -lraylib"
else
  raylib_cflags=$(pkg-config --cflags raylib)
  raylib_libs=$(pkg-config --libs raylib)
fi
# shellcheck disable=SC2086
cc -O2 -o "$work/bare_loop" bench/frame/bare_loop.c $raylib_cflags $raylib_libs -lm
# A raylib for OpenGL ES calls its GL library by name: a counting thunk for
# every other GL function it imports (gl_count.c defines the five it counts
# by name), each jumping on to the GL library's function.
{
  echo '#define _GNU_SOURCE'
  echo '#include <dlfcn.h>'
  echo '#include <stdint.h>'
  echo 'extern uint64_t nyrel_gl_calls_total __attribute__((visibility("hidden")));'
  mapfile -t direct < <(nm -D "$game_raylib" | awk '$1 == "U" && $2 ~ /^gl[A-Z]/ { print $2 }' |
    grep -vxE 'gl(DrawElements|DrawArrays|BufferSubData|UseProgram|BindTexture)' || true)
  echo "static const char* const names[] = {\"\"$(printf ', "%s"' "${direct[@]}")};"
  echo "__attribute__((visibility(\"hidden\"))) void* nyrel_gl_direct[${#direct[@]} + 1];"
  echo 'static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }'
  echo '__attribute__((constructor)) static void resolve(void) {'
  echo '  for (unsigned i = 1; i < sizeof names / sizeof names[0]; ++i) nyrel_gl_direct[i] = next(names[i]);'
  echo '}'
  i=1
  for name in "${direct[@]}"; do
    printf '__asm__(".text\\n.globl %s\\n.type %s, @function\\n%s:\\n' "$name" "$name" "$name"
    printf 'addq $1, nyrel_gl_calls_total(%%rip)\\njmp *(nyrel_gl_direct + 8 * %d)(%%rip)\\n");\n' "$i"
    i=$((i + 1))
  done
} >"$work/gl_direct.c"
# One preloaded library: gl_count.c's dlsym must be the one that
# frame_clock.c's calls reach from within the same library.
cc -O2 -shared -fPIC -o "$work/frame_clock.so" bench/frame/frame_clock.c bench/frame/gl_count.c "$work/gl_direct.c" -ldl
cc -O2 -o "$work/x_drive" bench/frame/x_drive.c -lX11 -lXtst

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
# Home, and the run paused, with motion effects off: nothing on them moves
# (with motion effects on the background twinkles under every screen).
printf '{"options":{"music":true,"sound":true,"ghost":true,"motion":false}}\n' >"$work/still.json"
sed 's/"motion":true/"motion":false/' "$work/play.json" >"$work/pause.json"

ticks=$(getconf CLK_TCK)
# CPU ticks of the whole process, and of its main thread.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
main_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
# Context switches (voluntary and not) of every thread so far, and of the
# main thread alone.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches:/ { n += $2 } END { print n + 0 }'; }
main_switches() { awk '/ctxt_switches:/ { n += $2 } END { print n + 0 }' "/proc/$1/task/$1/status"; }
# Minor plus major page faults of a process so far.
page_faults() { awk '{ print $10 + $12 }' "/proc/$1/stat"; }
# The GL counter's totals so far (bench/frame/gl_count.c).
gl_counts() { cat "$1" 2>/dev/null || echo "0 0 0 0 0 0 0 0 0"; }

# launch NAME SAVES CACHE FIRST: starts the program of a run with its saves
# in SAVES, Mesa's shader cache in CACHE and its first frame's time written
# to FIRST; its pid is left in $pid.
launch() {
  local name=$1 saves=$2 cache=$3 first=$4
  case $name in
    bare) set -- "$work/bare_loop" ;;
    *0) set -- "$baseline" ;;
    *) set -- "$program" ;;
  esac
  case $name in
    play*) cp "$work/play.json" "$saves/progress.json" ;;
    pause*) cp "$work/pause.json" "$saves/progress.json" ;;
    still*) cp "$work/still.json" "$saves/progress.json" ;;
  esac
  : >"$saves/times"
  env -i PATH="$PATH" DISPLAY="$display" HOME="$saves" PELLAN_SAVE_DIR="$saves" LANG=C.UTF-8 \
    ALSA_CONFIG_PATH="$work/alsa.conf" PULSE_SERVER=unix:/nonexistent/nyrel-bench \
    MESA_SHADER_CACHE_DIR="$cache" XDG_CACHE_HOME="$cache" \
    ${LP_NUM_THREADS:+LP_NUM_THREADS="$LP_NUM_THREADS"} \
    NYREL_FRAME_TIMES="$saves/times" NYREL_FIRST_FRAME="$first" NYREL_GL_COUNTS="$saves/counts" \
    LD_PRELOAD="$work/frame_clock.so" "$@" >/dev/null 2>&1 &
  pid=$!
}

# run NAME ROUND: one measured run; appends "name round" and its figures, in
# the order of the labels of the table below.
run() {
  local name=$1 round=$2 dir="$work/$1-$2" title
  mkdir -p "$dir/saves" "$dir/cache"
  title="Nyrel Stack"; [ "$name" = bare ] && title="bare raylib loop"
  launch "$name" "$dir/saves" "$dir/cache" "$dir/first-cold"
  DISPLAY=$display "$work/x_drive" focus "$title"
  case $name in
    play* | pause*)
      sleep 1.2                                  # the input gate opens
      DISPLAY=$display "$work/x_drive" tap space # Continue
      sleep 3                                    # GET READY
      ;;
  esac
  case $name in pause*) DISPLAY=$display "$work/x_drive" tap p ;; esac
  sleep "$warmup"
  local t0 m0 s0 n0 f0 p0 c0 t1 m1 s1 n1 f1 p1 c1 rss
  t0=$(cpu_ticks "$pid"); m0=$(main_ticks "$pid"); s0=$(switches "$pid"); n0=$(main_switches "$pid")
  f0=$(wc -l <"$dir/saves/times"); p0=$(page_faults "$pid"); c0=$(gl_counts "$dir/saves/counts")
  sleep "$seconds"
  t1=$(cpu_ticks "$pid"); m1=$(main_ticks "$pid"); s1=$(switches "$pid"); n1=$(main_switches "$pid")
  f1=$(wc -l <"$dir/saves/times"); p1=$(page_faults "$pid"); c1=$(gl_counts "$dir/saves/counts")
  rss=$(awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/$pid/status")
  if [ -n "${NYREL_BENCH_SHOTS:-}" ]; then
    mkdir -p "$NYREL_BENCH_SHOTS"
    DISPLAY=$display import -window root "$NYREL_BENCH_SHOTS/$name-$round.png"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sed -n "$((f0 + 1)),${f1}p" "$dir/saves/times" >"$dir/measured"

  # Again on the shader cache that run filled, until its first frame.
  rm -f "$dir/saves/progress.json" "$dir/saves/counts"
  launch "$name" "$dir/saves" "$dir/cache" "$dir/first-warm"
  for _ in $(seq 400); do [ -s "$dir/first-warm" ] && break; sleep 0.05; done
  kill "$pid"; wait "$pid" 2>/dev/null || true

  # The frames measured; none at all from a screen that rested throughout.
  local frame_stats
  frame_stats=$(sort -g "$dir/measured" | awk '
      { v[NR] = $1 }
      END {
        if (NR == 0) { print "0 0"; exit }
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.4f %.4f\n", median, v[int(0.99 * (NR - 1)) + 1]
      }')
  awk -v name="$name" -v round="$round" -v s="$seconds" -v hz="$ticks" -v rss="$rss" \
    -v t="$((t1 - t0))" -v m="$((m1 - m0))" -v sw="$((s1 - s0))" -v msw="$((n1 - n0))" -v pf="$((p1 - p0))" \
    -v frame_stats="$frame_stats" -v c0="$c0" -v c1="$c1" \
    -v cold="$(cat "$dir/first-cold" 2>/dev/null || echo nan)" -v warm="$(cat "$dir/first-warm" 2>/dev/null || echo nan)" '
    BEGIN {
      split(frame_stats, fs, " "); split(c0, a, " "); split(c1, b, " ")
      for (k = 1; k <= 9; k++) d[k] = b[k] - a[k]
      drawn = d[1] > 0 ? d[1] : 1
      printf "%s %d %.2f %.2f %.1f %.1f %.2f %.2f %.1f %.4f %.4f %.1f", name, round, 100 * t / hz / s,
        100 * m / hz / s, sw / s, msw / s, d[1] / s, d[2] / s, rss, fs[1], fs[2], pf / s
      printf " %.1f %.1f %.1f %.1f %.2f %.1f %.1f", d[3] / drawn, d[4] / drawn, d[9] / drawn, d[5] / drawn,
        d[6] / drawn / 1024, d[7] / drawn, d[8] / drawn
      printf " %.2f %.2f\n", cold, warm
    }' >>"$work/results"
}

names=(bare home play)
[ "${NYREL_BENCH_STILL:-0}" = 1 ] && names+=(pause still)
if [ -n "$baseline" ]; then
  for name in "${names[@]:1}"; do names+=("${name}0"); done
fi
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    run "${names[$(((round + k) % ${#names[@]}))]}" "$round"
  done
  echo "round $round of $rounds done" >&2
done
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "frame cost under Xvfb $size, $rounds rounds of ${seconds} s; $program ($renderer) beside a bare raylib loop"
[ -n "$baseline" ] && echo "the names ending in 0: $baseline"
echo "raylib: $floor_raylib; $threads_note"
echo "load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) cores"
echo "per frame: per frame presented; a screen that rests presents few or none"
awk -v others="${names[*]:1}" '
  BEGIN {
    count_labels = split("CPU % (process)|CPU % (main thread)|switches / s (process)|switches / s (main)|" \
      "frames / s|polls / s|peak RSS MB|frame median ms|frame p99 ms|page faults / s|GL calls / frame|" \
      "draw calls / frame|flushes / frame|uploads / frame|upload kB / frame|programs / frame|" \
      "texture binds / frame|first frame ms, cold|first frame ms, warm", label, "|")
    split("1 2 3 4 8 10 18 19", rows, " ")
    for (i in rows) ratio_rows[rows[i]] = 1
  }
  {
    for (k = 1; k <= count_labels; k++) value[k, $1, $2] = $(k + 2)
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
    printf "\n%s, min / median / max over the rounds\n%-24s", title, ""
    for (i = 1; i <= count; i++) printf " %-21s", names[i] "/" bases[i]
    printf "\n"
    for (k = 1; k <= count_labels; k++) {
      if (!(k in ratio_rows)) continue
      printf "%-24s", label[k]
      for (i = 1; i <= count; i++) printf " %-21s", ratios(names[i], bases[i], k)
      printf "\n"
    }
  }
  END {
    count = split(others, names, " ")
    printf "%-24s %9s", "", "bare"
    for (i = 1; i <= count; i++) printf " %9s", names[i]
    printf "\n"
    for (k = 1; k <= count_labels; k++) {
      printf "%-24s %9.2f", label[k], figure("bare", k)
      for (i = 1; i <= count; i++) printf " %9.2f", figure(names[i], k)
      printf "\n"
    }
    # The game against the floor; the baseline against the build.
    own = 0
    for (i = 1; i <= count; i++) if (names[i] !~ /0$/) { own++; mine[own] = names[i]; bare[own] = "bare"; theirs[own] = names[i] "0" }
    ratio_table("ratio to bare", own, mine, bare)
    if (count > own) ratio_table("ratio to the baseline", own, mine, theirs)
  }' "$work/results"
