#!/usr/bin/env bash
# Tests the handheld (aarch64) build on this machine: makes the package with
# tools/handheld.sh, builds the unit tests in the same cross-build tree and
# runs every display-free one under qemu-aarch64, then starts the packaged
# program under Xvfb through qemu beside the native build's program and
# compares their Home screens (window_handheld_test). Needs the native build
# in build/ (tools/test.sh makes it first). Exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
build=$root/build-handheld

"$root/tools/handheld.sh" || exit 1
version=$(sed -n 's/^project(NyrelStack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package=$root/dist/nyrel-stack-$version-aarch64.tar.gz

echo "aarch64: building the unit tests" >&2
cmake --build "$build" -j "$jobs" > "$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }

status=0
ctest --test-dir "$build" -L unit -j "$jobs" --timeout 600 --output-on-failure || status=1

unpacked=$build/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
tar -xzf "$package" -C "$unpacked" || exit 1
program=$unpacked/nyrel-stack-$version-aarch64/nyrel-stack
cmake --build "$root/build" --target window_handheld_test nyrel-stack -j "$jobs" >/dev/null || exit 1
NYREL_HANDHELD_PROGRAM=$program ctest --test-dir "$root/build" -L handheld -j 2 --timeout 600 --output-on-failure || status=1
exit $status
