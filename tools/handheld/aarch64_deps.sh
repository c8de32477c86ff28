#!/usr/bin/env bash
# Prepares the handheld (aarch64) build on this machine: the cross compiler
# and qemu-user from Debian, an arm64 sysroot unpacked from Debian 11's arm64
# packages (its glibc 2.31 is the oldest the package must load with, give or
# take the symbol versions that tools/handheld/package.sh checks), and GoogleTest,
# GLFW 3.4 and raylib 6 cross-built into the prefix: raylib for OpenGL ES 2.0
# on GLFW (X11 and Wayland) in lib/, and for OpenGL ES 2.0 on KMS/DRM in
# drm/lib/. Safe to run again: a finished part is only checked.
#
#   tools/handheld/aarch64_deps.sh
#
# Environment:
#   NYREL_AARCH64  prefix (default .deps/aarch64); sysroot/ inside it
#
# The arm64 packages are downloaded with a private apt configuration and
# unpacked with dpkg-deb into the sysroot; nothing is installed into the
# machine's own package database (adding arm64 there would upgrade the
# machine's own libc6 and others to match).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
sysroot=$prefix/sysroot
toolchain=$root/cmake/aarch64-linux-gnu.cmake

say() { printf 'aarch64: %s\n' "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The machine's own (amd64) packages: the cross compiler and the emulator.
# The package's test on Wayland runs it on a headless sway and takes the
# output's picture with grim.
host_packages=(g++-aarch64-linux-gnu qemu-user patch sway grim)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# What the program and its tests link against (X11 and Wayland for GLFW,
# EGL, GLES, DRM and GBM, ALSA), what the packaged program needs to run
# under qemu with software GL (Mesa's DRI drivers, EGL and GLX) and the
# arm64 wayland-scanner, so that GLFW's protocol code is written for this
# libwayland (1.18) and not the machine's newer one.
sysroot_packages=(
  libc6-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libxext-dev
  libwayland-dev libwayland-bin libxkbcommon-dev
  libegl-dev libgles-dev libdrm-dev libgbm-dev libasound2-dev
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0
)
# Header-only and source packages, the same on every architecture: taken
# from bookworm, since bullseye's are older than the build wants
# (nlohmann-json 3.9, GoogleTest 1.10).
bookworm_packages=(nlohmann-json3-dev googletest)

# shellcheck source=tools/deps/thirdparty.sh
. "$root/tools/deps/thirdparty.sh"

# unpack_debs <archives> <root>: unpacks every .deb of archives into root
# and removes them; absolute symbolic links point into the machine's own
# /usr, so they are made relative, to stay inside root. Sets unpacked to the
# number of packages.
unpack_debs() {
  local archives=$1 into=$2 deb link target
  unpacked=0
  for deb in "$archives"/*.deb; do
    dpkg-deb -x "$deb" "$into"
    unpacked=$((unpacked + 1))
  done
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$into$target")" "$link"
  done < <(find "$into" -type l -lname '/*' -print0)
  find "$archives" -maxdepth 1 -name '*.deb' -delete
}

mkdir -p "$prefix"
want="bullseye arm64: ${sysroot_packages[*]}; bookworm: ${bookworm_packages[*]}"
if [ "$(cat "$prefix/sysroot.stamp" 2>/dev/null || true)" = "$want" ] && [ -d "$sysroot/usr/include" ]; then
  say "sysroot present in $sysroot"
else
  mirror=$(thirdparty_mirror)
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  archives=$prefix/apt/cache/archives
  mkdir -p "$archives"
  find "$archives" -maxdepth 1 -name '*.deb' -delete
  say "resolving the arm64 packages of bullseye from $mirror"
  thirdparty_apt "$prefix/apt" arm64 \
    "deb [arch=arm64 signed-by=$keyring] $mirror bullseye main" \
    "deb [arch=arm64 signed-by=$keyring] $mirror bullseye-updates main"
  apt-get "${apt_opts[@]}" install -y --download-only --no-install-recommends "${sysroot_packages[@]}" >/dev/null
  thirdparty_apt "$prefix/apt-bookworm" arm64 "deb [arch=arm64 signed-by=$keyring] $mirror bookworm main"
  ( cd "$archives" && apt-get "${apt_opts[@]}" download "${bookworm_packages[@]}" >/dev/null )
  rm -rf "$sysroot" "$prefix/sysroot.stamp"
  mkdir -p "$sysroot"
  unpack_debs "$archives" "$sysroot"
  echo "$want" > "$prefix/sysroot.stamp"
  say "unpacked $unpacked packages into $sysroot ($(du -sh "$sysroot" | cut -f1))"
fi

# A second arm64 userland to run the package in: Debian 12's, whose Mesa is
# the machine's own version, so that the packaged program's screens can be
# compared with the native build's to the last bit (Debian 11's Mesa 20.3
# filters glyph textures a little differently). Runtime packages only.
bookworm_runtime=(
  libc6 libstdc++6 libgcc-s1 libasound2
  libx11-6 libxrandr2 libxinerama1 libxcursor1 libxi6 libxext6
  libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0
  libegl1 libgles2 libegl-mesa0 libgl1-mesa-dri libgbm1 libdrm2
)
userland=$prefix/bookworm
want="bookworm arm64 runtime: ${bookworm_runtime[*]}"
if [ "$(cat "$prefix/bookworm.stamp" 2>/dev/null || true)" = "$want" ] && [ -d "$userland/usr/lib" ]; then
  say "bookworm userland present in $userland"
else
  mirror=$(thirdparty_mirror)
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  say "resolving the arm64 runtime packages of bookworm from $mirror"
  thirdparty_apt "$prefix/apt-bookworm-runtime" arm64 \
    "deb [arch=arm64 signed-by=$keyring] $mirror bookworm main" \
    "deb [arch=arm64 signed-by=$keyring] $mirror bookworm-updates main"
  archives=$prefix/apt-bookworm-runtime/cache/archives
  find "$archives" -maxdepth 1 -name '*.deb' -delete
  apt-get "${apt_opts[@]}" install -y --download-only --no-install-recommends "${bookworm_runtime[@]}" >/dev/null
  rm -rf "$userland" "$prefix/bookworm.stamp"
  mkdir -p "$userland"
  unpack_debs "$archives" "$userland"
  echo "$want" > "$prefix/bookworm.stamp"
  say "unpacked the bookworm userland into $userland ($(du -sh "$userland" | cut -f1))"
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
# build, both for OpenGL ES 2.0: on GLFW (X11 and Wayland) in the prefix, on
# KMS/DRM in drm/. Without fused multiply-adds (which x86-64 does not have)
# raylib's font rasterizer gives the glyphs the same coverage as on this
# machine. GLFW's Wayland code is written by the sysroot's own
# wayland-scanner, run under qemu.
scanner=$prefix/bin/wayland-scanner
mkdir -p "$prefix/bin"
printf '#!/bin/sh\nexec qemu-aarch64 -L "%s" "%s/usr/bin/wayland-scanner" "$@"\n' "$sysroot" "$sysroot" > "$scanner"
chmod +x "$scanner"
common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DNYREL_AARCH64="$prefix" -DCMAKE_C_FLAGS=-ffp-contract=off)
glfw_args=("${common[@]}" -- "-DOPENGL_VERSION=ES 2.0")
drm_args=("${common[@]}" -- -DPLATFORM=DRM "-DOPENGL_VERSION=ES 2.0")
built() { [ -f "$1/lib/libraylib.so.600" ] && [ -f "$1/include/raylib.h" ] && [ -f "$1/share/licenses/raylib/LICENSE" ]; }
if built "$prefix" && built "$prefix/drm" && { ! thirdparty_pick "$prefix" \
   || { thirdparty_stamp_current "$prefix" "${glfw_args[@]}" && thirdparty_stamp_current "$prefix/drm" "${drm_args[@]}"; }; }; then
  say "raylib 6 present"
else
  thirdparty_sources "$prefix"
  NYREL_WAYLAND_SCANNER=$scanner thirdparty_build "$prefix" "$prefix" "${glfw_args[@]}"
  thirdparty_build "$prefix" "$prefix/drm" "${drm_args[@]}"
  rm -rf "$prefix/src" "$prefix/glfw-build" "$prefix/raylib-build"
  say "raylib cross-built into $prefix (GLFW) and $prefix/drm (KMS/DRM)"
fi
