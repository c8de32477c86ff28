#!/usr/bin/env bash
# Runs every test of Nyrel Stack: installs what is missing, builds the normal
# (desktop OpenGL 3.3), the OpenGL ES 2.0 and the sanitizer configuration,
# runs the unit tests, a bounded fuzzing run of every reader of outside data,
# the real-window tests under their own Xvfb against both renderers, then the
# handheld (aarch64) build: its package with its symbol-version check, its
# unit tests under qemu in Debian 11's userland, the packaged program on Xvfb
# (beside the native ES 2.0 build; with desktop GL capped at 2.1; without
# GLX), on the other stacks (its launcher's route, KMS/DRM without a
# device, Wayland on a headless sway without X) and on KMS/DRM in an arm64
# virtual machine. Exits non-zero on any failure.
#
#   tools/test.sh                  # every step, in order
#   tools/test.sh build unit       # only the steps named, in the usual order
#   tools/test.sh --list           # the steps' names
#
# A step runs on what the steps before it built: "unit" alone tests the build
# that is there. Each step's time is printed after it, and every step's
# result and time at the end.
#
# Environment:
#   NYREL_JOBS   how many compilers and tests run at once (default: every
#                core); at most four real-window tests run at once
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

steps=(setup build build-es2 build-asan unit-asan unit fuzz window window-es2
       aarch64-package aarch64-unit aarch64-screens aarch64-stacks aarch64-vm)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${steps[@]}"
  exit 0
fi
declare -A wanted=()
for name in "$@"; do
  if [[ ! " ${steps[*]} " == *" $name "* ]]; then
    printf 'test.sh: no step "%s"; the steps are: %s\n' "$name" "${steps[*]}" >&2
    exit 2
  fi
  wanted[$name]=1
done

jobs=${NYREL_JOBS:-$(nproc)}
if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  printf 'test.sh: NYREL_JOBS must be a positive whole number, not "%s"\n' "$jobs" >&2
  exit 2
fi
export NYREL_JOBS=$jobs
windows=$(( jobs < 4 ? jobs : 4 ))

status=0
summary=()
started=$SECONDS
package_failed=0

report() {
  local total=$(( SECONDS - started ))
  printf '\n== summary\n'
  printf '%s\n' "${summary[@]}"
  printf '%-18s %6ss\n' total "$total"
}

# run <name> <title> <command...>: runs the step when it is wanted, prints
# its time and keeps its result for the summary.
run() {
  local name=$1 title=$2
  shift 2
  if [ ${#wanted[@]} -gt 0 ] && [ -z "${wanted[$name]:-}" ]; then
    return 0
  fi
  printf '\n== %s\n' "$title"
  local begun=$SECONDS result=ok
  "$@" || result=FAILED
  local took=$(( SECONDS - begun ))
  printf '== %s: %s, %ss\n' "$name" "$result" "$took"
  summary+=("$(printf '%-18s %6ss  %s' "$name" "$took" "$result")")
  [ "$result" = ok ]
}

# A build that fails ends the run: the steps after it would test old files.
build_or_stop() {
  if ! run "$@"; then
    report
    exit 1
  fi
}

build_normal() {
  cmake -S . -B build -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j "$jobs"
}

# The second renderer needs only the program and the screen tests: the unit
# tests do not draw, and the first build ran them. The target
# nyrel_window_tests stands for every real-window test.
build_es2() {
  cmake -S . -B build-es2 -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYREL_DEPS="$root/.deps/es2" >/dev/null &&
    cmake --build build-es2 -j "$jobs" --target nyrel-stack nyrel_window_tests
}

build_asan() {
  cmake -S . -B build-asan -DNYREL_WERROR=ON -DNYREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build-asan -j "$jobs"
}

unit_asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L unit -j "$jobs" --timeout 600 --output-on-failure
}

unit() {
  ctest --test-dir build -L unit -j "$jobs" --timeout 600 --output-on-failure
}

window() {
  ctest --test-dir build -L window -j "$windows" --timeout 600 --output-on-failure
}

# Left out here: the X server killed under the game. Mesa's software EGL on
# X11 (what Xvfb gives) can stay inside its image upload (xcb_put_image)
# for good once the connection is gone, so the game
# never reaches its lost-display handler; GLX, on the GL 3.3 run above, takes
# Xlib's path and does.
# The renderer comparison draws every screen with this build and with the
# GL 3.3 one, pixel for pixel.
window_es2() {
  NYREL_COMPARE_PROGRAM="$root/build/nyrel-stack" \
    ctest --test-dir build-es2 -L window -E '^DisplayLost\.' -j "$windows" --timeout 600 --output-on-failure
}

# The later handheld steps test the package this one makes; when it fails
# in this run, they are skipped and the run fails.
aarch64_part() {
  if [ "$package_failed" = 1 ]; then
    echo "skipped: the package was not made"
    return 1
  fi
  "$root/tools/handheld/aarch64_test.sh" "$1"
}

run setup "setup: the packages and raylib" "$root/tools/deps/setup.sh" || { report; exit 1; }
build_or_stop build "build (warnings are errors)" build_normal
build_or_stop build-es2 "build, OpenGL ES 2.0: the program and the real-window tests (warnings are errors)" build_es2
build_or_stop build-asan "build with AddressSanitizer and UndefinedBehaviorSanitizer" build_asan
run unit-asan "unit tests, sanitizer build" unit_asan || status=1
run unit "unit tests" unit || status=1
run fuzz "fuzzing, 20 s a target" "$root/fuzz/fuzz.sh" 20 || status=1
run window "real-window tests" window || status=1
run window-es2 "real-window tests, OpenGL ES 2.0" window_es2 || status=1
if ! run aarch64-package "aarch64: the handheld package, the symbol versions of its ELF files, the PortMaster port and its launch script" \
     "$root/tools/handheld/aarch64_test.sh" package; then
  package_failed=1
  status=1
fi
run aarch64-unit "aarch64: unit tests under qemu-aarch64 in Debian 11's userland" aarch64_part unit || status=1
run aarch64-screens "aarch64: the package on Xvfb beside the native ES 2.0 build, with GL capped at 2.1, without GLX" aarch64_part screens || status=1
run aarch64-stacks "aarch64: the package's launcher, KMS/DRM without a device, Wayland on a headless sway without X" aarch64_part stacks || status=1
run aarch64-vm "aarch64: the package on KMS/DRM in an arm64 virtual machine, Home beside the native ES 2.0 build" aarch64_part vm || status=1

report
exit $status
