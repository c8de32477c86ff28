#!/usr/bin/env bash
# How long a Chinese start takes to draw Home, and its peak resident memory,
# with the built-in Han font and with each system font given (a benchmark,
# run by hand; no test depends on it).
#
#   tools/bench/bench_font_start.sh [rounds] [name=font.ttf ...]
#
# Each font is copied as PellanSans-Bold.ttf into a directory of its own that
# PELLAN_FONT_DIR names; "built-in" (always measured first) runs without it.
# A run ends when the first frame is presented (bench/frame/first_frame.c,
# preloaded), or after NYREL_BENCH_LIMIT seconds (default 60), when the peak
# memory so far is taken and the game is killed. The table gives, for each
# font, the median time to Home over the rounds (default 5) and the largest
# peak resident memory, or how the run ended otherwise.
#
# Environment:
#   NYREL_BENCH_PROGRAM  the game to measure, default build/nyrel-stack (built
#                        first when it is the default)
#   NYREL_BENCH_LIMIT    seconds a run may take before it is killed
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

rounds=${1:-5}
shift || true
limit=${NYREL_BENCH_LIMIT:-60}
program=${NYREL_BENCH_PROGRAM:-}
if [ -z "$program" ]; then
  cmake -S . -B build -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j 4 --target nyrel-stack >/dev/null
  program=$root/build/nyrel-stack
fi

work=$(mktemp -d /tmp/nyrel-bench-fonts-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -shared -fPIC -o "$work/first_frame.so" bench/frame/first_frame.c -ldl

display=
for n in $(seq 141 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "bench_font_start: no free display number"; exit 1; }
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
printf '# no sound device\n' >"$work/alsa.conf"

# run DIR: one start; prints "ms kB", or "killed kB" / "exit STATUS".
run() {
  local dir=$1 result="$work/result" pid status=0 waited=0 peak
  rm -f "$result"
  mkdir -p "$work/saves"
  local font_env=()
  [ -n "$dir" ] && font_env=(PELLAN_FONT_DIR="$dir")
  env -i PATH="$PATH" DISPLAY="$display" HOME="$work/saves" PELLAN_SAVE_DIR="$work/saves" PELLAN_LANG=zh_CN.UTF-8 \
    ALSA_CONFIG_PATH="$work/alsa.conf" PULSE_SERVER=unix:/nonexistent/nyrel-bench "${font_env[@]}" \
    NYREL_FIRST_FRAME="$result" LD_PRELOAD="$work/first_frame.so" "$program" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ ! -s "$result" ] && [ "$waited" -lt $((limit * 20)) ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  if [ -s "$result" ]; then
    wait "$pid" 2>/dev/null || true
    cat "$result"
  elif kill -0 "$pid" 2>/dev/null; then
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    kill -9 "$pid"; wait "$pid" 2>/dev/null || true
    echo "killed $peak"
  else
    wait "$pid" || status=$?
    echo "exit $status"
  fi
}

names=(built-in)
dirs=("")
for arg in "$@"; do
  name=${arg%%=*} font=${arg#*=}
  mkdir -p "$work/fonts/$name"
  cp "$font" "$work/fonts/$name/PellanSans-Bold.ttf"
  names+=("$name")
  dirs+=("$work/fonts/$name")
done

printf '%-28s %14s %14s  %s\n' "font" "to Home (ms)" "peak RSS (MB)" "runs"
for i in "${!names[@]}"; do
  results=()
  for ((r = 0; r < rounds; r++)); do
    results+=("$(run "${dirs[$i]}")")
    # A run that does not finish is not repeated.
    case ${results[-1]} in killed*|exit*) break ;; esac
  done
  printf '%s\n' "${results[@]}" | awk -v name="${names[$i]}" -v limit="$limit" '
    $1 ~ /^[0-9.]+$/ { ms[++n] = $1; if ($2 > peak) peak = $2; next }
    $1 == "killed" { killed = 1; if ($2 > peak) peak = $2; next }
    $1 == "exit" { ended = $2 }
    END {
      if (n > 0) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (ms[j] < ms[i]) { t = ms[i]; ms[i] = ms[j]; ms[j] = t }
        median = n % 2 ? ms[(n + 1) / 2] : (ms[n / 2] + ms[n / 2 + 1]) / 2
        printf "%-28s %14.0f %14.1f  %d\n", name, median, peak / 1024, n
      } else if (killed) {
        printf "%-28s %14s %14.1f  killed after %d s\n", name, "> " limit * 1000, peak / 1024, limit
      } else {
        printf "%-28s %14s %14s  ended with status %s before Home\n", name, "-", "-", ended
      }
    }'
done
