#!/usr/bin/env bash
# Tests the handheld (aarch64) build on this machine, in parts that
# tools/test.sh runs as steps of their own:
#
#   tools/handheld/aarch64_test.sh package   # tools/handheld/package.sh: the package, whose
#                                   # ELF files' symbol versions it checks,
#                                   # and the PortMaster port with its launch
#                                   # script (tests/port_launch.sh)
#   tools/handheld/aarch64_test.sh unit      # the unit tests, cross-built in the same
#                                   # tree, under qemu in Debian 11's userland,
#                                   # and replays across machines: each
#                                   # build's replays verified by the other
#                                   # (tests/replays_across.sh; needs the
#                                   # native build in build)
#   tools/handheld/aarch64_test.sh screens   # the packaged program on Xvfb under qemu
#                                   # beside the native OpenGL ES 2.0 build
#   tools/handheld/aarch64_test.sh stacks    # the launcher's route, KMS/DRM without a
#                                   # device, Wayland on a headless sway
#   tools/handheld/aarch64_test.sh vm        # KMS/DRM drawn in an arm64 virtual machine
#                                   # (tests/handheld_vm.py), Home beside the
#                                   # native ES 2.0 build's
#   tools/handheld/aarch64_test.sh           # all five, in this order
#
# "screens" compares Home in English and Chinese (window_handheld_test):
# to the last bit in Debian 12's arm64 userland, whose Mesa is this
# machine's; then in Debian 11's userland with desktop GL capped at 2.1
# (MESA_GL_VERSION_OVERRIDE) and in a copy of it without GLX or desktop GL,
# allowing Mesa 20.3's one-level differences at glyph edges. It needs the
# native ES 2.0 build in build-es2 (tools/test.sh makes it first). Exits
# non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${NYREL_JOBS:-$(nproc)}
build=$root/build-handheld
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
export NYREL_AARCH64=$prefix
version=$(sed -n 's/^project(NyrelStack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=nyrel-stack-$version-aarch64
package=$root/dist/$name.tar.gz
unpacked=$build/unpacked

part_package() {
  "$root/tools/handheld/package.sh" || return 1
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$package" -C "$unpacked" || return 1
  # The same check on what a device unpacks.
  "$root/tools/handheld/elf_versions.sh" --glibc 2.30 --glibcxx 3.4.28 "$unpacked/$name" || return 1
  bash "$root/tests/port_launch.sh" "$root/dist/ports/nyrelstack" "$root/dist/nyrelstack.zip"
}

part_unit() {
  echo "aarch64: building the unit tests" >&2
  cmake --build "$build" -j "$jobs" > "$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; return 1; }
  # The sysroot is Debian 11's: the tests load its glibc 2.31 and libgcc.
  ctest --test-dir "$build" -L unit -j "$jobs" --timeout 600 --output-on-failure || return 1
  cmake --build "$root/build" --target replay_maker nyrel-stack -j "$jobs" >/dev/null || return 1
  bash "$root/tests/replays_across.sh" "$root/build" "$build" "$build/replays-across"
}

part_screens() {
  local program=$unpacked/$name/bin/nyrel-stack status=0
  [ -f "$program" ] || { echo "no unpacked package: run the package part first" >&2; return 1; }
  cmake --build "$root/build-es2" --target window_handheld_test nyrel-stack -j "$jobs" >/dev/null || return 1
  local noglx
  noglx=$(mktemp -d "$prefix/noglx-XXXXXX")
  rmdir "$noglx"
  # shellcheck disable=SC2064
  trap "rm -rf '$noglx'" EXIT
  cp -al "$prefix/sysroot" "$noglx" || return 1
  find "$noglx" \( -name 'libGLX*' -o -name 'libGL.so*' -o -name 'libOpenGL.so*' \) -delete
  screens() { # what, then environment assignments
    echo "aarch64: Home beside the native build: $1" >&2; shift
    env "$@" NYREL_HANDHELD_PROGRAM="$program" \
      ctest --test-dir "$root/build-es2" -L handheld -j 2 --timeout 600 --output-on-failure
  }
  screens "Debian 12 userland, bit-exact" NYREL_AARCH64_USERLAND="$prefix/bookworm" || status=1
  screens "Debian 11 userland, desktop GL capped at 2.1" NYREL_AARCH64_USERLAND="$prefix/sysroot" \
    MESA_GL_VERSION_OVERRIDE=2.1 NYREL_HANDHELD_TOLERANCE=1 || status=1
  screens "Debian 11 userland without GLX or desktop GL" NYREL_AARCH64_USERLAND="$noglx" \
    NYREL_HANDHELD_TOLERANCE=1 || status=1
  rm -rf "$noglx"
  return $status
}

part_stacks() {
  [ -d "$unpacked/$name" ] || { echo "no unpacked package: run the package part first" >&2; return 1; }
  bash "$root/tests/handheld_stacks.sh" "$unpacked/$name"
}

part_vm() {
  [ -d "$unpacked/$name" ] || { echo "no unpacked package: run the package part first" >&2; return 1; }
  NYREL_AARCH64=$prefix "$root/tools/handheld/aarch64_vm.sh" || return 1
  cmake --build "$root/build-es2" --target nyrel-stack -j "$jobs" >/dev/null || return 1
  python3 "$root/tests/handheld_vm.py" "$unpacked/$name" "$root/build-es2/nyrel-stack" "$prefix/vm"
}

case ${1:-all} in
  package) part_package ;;
  unit) part_unit ;;
  screens) part_screens ;;
  stacks) part_stacks ;;
  vm) part_vm ;;
  all)
    part_package || exit 1
    status=0
    part_unit || status=1
    part_screens || status=1
    part_stacks || status=1
    part_vm || status=1
    exit $status
    ;;
  *) echo "usage: $0 [package|unit|screens|stacks|vm]" >&2; exit 2 ;;
esac
