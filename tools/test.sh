#!/usr/bin/env bash
# Runs every test of Nyrel Stack: installs what is missing, builds the normal
# and the sanitizer configuration, runs the unit tests in both, a bounded
# fuzzing run of every reader of outside data, the real-window tests under
# their own Xvfb, then the handheld (aarch64) build: its package, its unit
# tests under qemu and the packaged program itself. Exits non-zero on any
# failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/tools/setup.sh" || exit 1

jobs=$(nproc)
windows=$(( jobs < 4 ? jobs : 4 ))
step() { printf '\n== %s\n' "$*"; }

step "build (warnings are errors)"
cmake -S . -B build -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1

step "build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DNYREL_WERROR=ON -DNYREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1

status=0
step "unit tests, sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --timeout 600 --output-on-failure || status=1

step "unit tests"
ctest --test-dir build -L unit -j "$jobs" --timeout 600 --output-on-failure || status=1

step "fuzzing, 20 s a target"
"$root/tools/fuzz.sh" 20 || status=1

step "real-window tests"
ctest --test-dir build -L window -j "$windows" --timeout 600 --output-on-failure || status=1

step "aarch64: the handheld package, its unit tests under qemu-aarch64, the package on Xvfb"
"$root/tools/aarch64_test.sh" || status=1

exit $status
