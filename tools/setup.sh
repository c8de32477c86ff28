#!/usr/bin/env bash
# Installs everything Nyrel Stack needs on Debian 12 and builds raylib 6 into
# a project-local prefix. Safe to run again: packages already present are not
# installed twice, and a finished raylib build is only checked (and built
# again when the patches in tools/patches changed; tools/thirdparty.sh).
#
#   tools/setup.sh            # packages + raylib
#
# Environment:
#   NYREL_DEPS   prefix for the locally built GLFW and raylib (default: .deps)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${NYREL_DEPS:-$root/.deps}

say() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
  # build
  cmake g++ make pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # raylib and GLFW build
  dpkg-dev patch libgl-dev libx11-dev libxcursor-dev libxi-dev libxinerama-dev libxrandr-dev libxkbcommon-dev
  libasound2-dev
  # real-window tests
  xvfb xauth libgl1-mesa-dri libxtst-dev libxdamage-dev x11-utils imagemagick
  # assets: fonts, music
  fonts-wqy-microhei python3-fonttools lame sox
  # font test: text rasterised directly by FreeType
  python3-pil
  # fuzzing and leak checks
  libclang-rt-14-dev valgrind
  # seeds of the font fuzz target
  fonts-dejavu-core
  # a real Han face as a system font in the font tests, and a seed of the font fuzz target
  fonts-arphic-uming
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm fetches the Latin font; a machine with Node.js from elsewhere has it already.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "all Debian packages present"
fi

# raylib 6: use the system's when it has one and the project patches nothing.
if [ -z "$(find "$root/tools/patches" -name '*.patch' -print -quit)" ] && pkg-config --exists 'raylib >= 6.0' 2>/dev/null; then
  say "using the system raylib $(pkg-config --modversion raylib)"
  exit 0
fi
# shellcheck source=tools/thirdparty.sh
. "$root/tools/thirdparty.sh"
if [ -f "$deps/lib/libraylib.so.600" ] && [ -f "$deps/include/raylib.h" ]; then
  if thirdparty_stamp_current "$deps"; then
    say "raylib 6 already built in $deps"
    exit 0
  fi
  say "the patches of GLFW or raylib changed: building them again"
fi

thirdparty_sources "$deps" || exit 1
thirdparty_build "$deps" "$deps" || exit 1
say "raylib installed in $deps"
