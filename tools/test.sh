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

# The second renderer needs only the program and the screen tests: the unit
# tests do not draw, and the first build ran them.
step "build, OpenGL ES 2.0: the program and the real-window tests (warnings are errors)"
cmake -S . -B build-es2 -DNYREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYREL_DEPS="$root/.deps/es2" >/dev/null || exit 1
mapfile -t es2_targets < <(cmake --build build-es2 --target help | sed -n 's/^\.\.\. \(window_[a-z0-9_]*_test\)$/\1/p')
cmake --build build-es2 -j "$jobs" --target nyrel-stack "${es2_targets[@]}" || exit 1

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

# Left out here: the X server killed under the game. Mesa's software EGL on
# X11 (what Xvfb gives) can stay inside its image upload (xcb_put_image)
# for good once the connection is gone, so the game
# never reaches its lost-display handler; GLX, on the GL 3.3 run above, takes
# Xlib's path and does.
step "real-window tests, OpenGL ES 2.0"
# The renderer comparison draws every screen with this build and with the
# GL 3.3 one, pixel for pixel.
NYREL_COMPARE_PROGRAM="$root/build/nyrel-stack" \
  ctest --test-dir build-es2 -L window -E '^DisplayLost\.' -j "$windows" --timeout 600 --output-on-failure || status=1

step "aarch64: the handheld package, the symbol versions of its ELF files, the PortMaster port and its launch script"
if "$root/tools/aarch64_test.sh" package; then
  step "aarch64: unit tests under qemu-aarch64 in Debian 11's userland"
  "$root/tools/aarch64_test.sh" unit || status=1

  step "aarch64: the package on Xvfb beside the native ES 2.0 build, with GL capped at 2.1, without GLX"
  "$root/tools/aarch64_test.sh" screens || status=1

  step "aarch64: the package's launcher, KMS/DRM without a device, Wayland on a headless sway without X"
  "$root/tools/aarch64_test.sh" stacks || status=1

  step "aarch64: the package on KMS/DRM in an arm64 virtual machine, Home beside the native ES 2.0 build"
  "$root/tools/aarch64_test.sh" vm || status=1
else
  status=1
fi

exit $status
