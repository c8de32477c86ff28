#!/usr/bin/env bash
# Prepares the handheld (aarch64) build on this machine: the cross compiler
# and qemu-user from Debian, an arm64 sysroot unpacked from Debian 12's arm64
# packages, and GoogleTest, GLFW 3.4 and raylib 6 cross-built into the
# prefix. Safe to run again: a finished part is only checked.
#
#   tools/aarch64_deps.sh
#
# Environment:
#   NYREL_AARCH64  prefix (default .deps/aarch64); sysroot/ inside it
#
# The arm64 packages are downloaded with a private apt configuration and
# unpacked with dpkg-deb into the sysroot; nothing is installed into the
# machine's own package database (adding arm64 there would upgrade the
# machine's own libc6 and others to match).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
sysroot=$prefix/sysroot
toolchain=$root/cmake/aarch64-linux-gnu.cmake

say() { printf 'aarch64: %s\n' "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The machine's own (amd64) packages: the cross compiler and the emulator.
host_packages=(g++-aarch64-linux-gnu qemu-user patch)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# What the program and its tests link against (X11, GL, ALSA, nlohmann-json,
# the GoogleTest source) and what the packaged program needs to run under
# qemu with software GL (Mesa's DRI drivers and GLX).
sysroot_packages=(
  libc6-dev libstdc++-12-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libxext-dev libgl-dev libasound2-dev
  nlohmann-json3-dev googletest
  libgl1-mesa-dri libglx-mesa0
)

# shellcheck source=tools/thirdparty.sh
. "$root/tools/thirdparty.sh"

mkdir -p "$prefix"
want="bookworm arm64: ${sysroot_packages[*]}"
if [ "$(cat "$prefix/sysroot.stamp" 2>/dev/null || true)" = "$want" ] && [ -d "$sysroot/usr/include" ]; then
  say "sysroot present in $sysroot"
else
  mirror=$(thirdparty_mirror)
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  say "resolving the arm64 packages of bookworm from $mirror"
  thirdparty_apt "$prefix/apt" arm64 \
    "deb [arch=arm64 signed-by=$keyring] $mirror bookworm main" \
    "deb [arch=arm64 signed-by=$keyring] $mirror bookworm-updates main"
  archives=$prefix/apt/cache/archives
  find "$archives" -maxdepth 1 -name '*.deb' -delete
  apt-get "${apt_opts[@]}" install -y --download-only --no-install-recommends "${sysroot_packages[@]}" >/dev/null
  rm -rf "$sysroot" "$prefix/sysroot.stamp"
  mkdir -p "$sysroot"
  count=0
  for deb in "$archives"/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
    count=$((count + 1))
  done
  # Absolute symbolic links point into the machine's own /usr: make them
  # relative, so they stay inside the sysroot.
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
  done < <(find "$sysroot" -type l -lname '/*' -print0)
  find "$archives" -maxdepth 1 -name '*.deb' -delete
  echo "$want" > "$prefix/sysroot.stamp"
  say "unpacked $count packages into $sysroot ($(du -sh "$sysroot" | cut -f1))"
fi

# GoogleTest from the source that Debian's googletest package carries.
if [ -f "$prefix/lib/libgtest.a" ] && [ -f "$prefix/lib/libgmock.a" ]; then
  say "GoogleTest present"
else
  say "building GoogleTest"
  rm -rf "$prefix/googletest-build"
  cmake -S "$sysroot/usr/src/googletest" -B "$prefix/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNYREL_AARCH64="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$prefix/googletest-build" -j "$(nproc)" >/dev/null
  cmake --install "$prefix/googletest-build" >/dev/null
  rm -rf "$prefix/googletest-build"
fi

# GLFW and raylib from the same Debian sources and patches as the native
# build. Without fused multiply-adds (which x86-64 does not have) raylib's
# font rasterizer gives the glyphs the same coverage as on this machine.
raylib_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DNYREL_AARCH64="$prefix" -DCMAKE_C_FLAGS=-ffp-contract=off)
if [ -f "$prefix/lib/libraylib.so.600" ] && [ -f "$prefix/include/raylib.h" ] \
   && [ -f "$prefix/share/licenses/raylib/LICENSE" ] && thirdparty_stamp_current "$prefix" "${raylib_args[@]}"; then
  say "raylib 6 present"
else
  thirdparty_sources "$prefix"
  thirdparty_build "$prefix" "$prefix" "${raylib_args[@]}"
  rm -rf "$prefix/src" "$prefix/glfw-build" "$prefix/raylib-build"
  say "raylib cross-built into $prefix"
fi
