#!/usr/bin/env bash
# Installs everything Nyrel Stack needs on Debian 12 and builds raylib 6 into
# project-local prefixes: desktop OpenGL 3.3 in .deps (the development build)
# and OpenGL ES 2.0 in .deps/es2 (what the handheld draws with; the screen
# tests run against both). Safe to run again: packages already present are
# not installed twice, and a finished raylib build is only checked (and built
# again when the patches in tools/deps/patches or the picked Debian source
# versions changed; tools/deps/thirdparty.sh).
#
#   tools/deps/setup.sh            # packages + raylib
#
# Environment:
#   NYREL_DEPS   prefix for the locally built GLFW and raylib (default: .deps);
#                the ES 2.0 build goes into its es2/
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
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
  libwayland-dev libegl-dev libgles-dev libasound2-dev
  # real-window tests
  xvfb xauth libgl1-mesa-dri libegl-mesa0 libxtst-dev libxdamage-dev x11-utils imagemagick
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
if [ -z "$(find "$root/tools/deps/patches" -name '*.patch' -print -quit)" ] && pkg-config --exists 'raylib >= 6.0' 2>/dev/null; then
  say "using the system raylib $(pkg-config --modversion raylib)"
  exit 0
fi
# shellcheck source=tools/deps/thirdparty.sh
. "$root/tools/deps/thirdparty.sh"
es2=$deps/es2
es2_args=(-- "-DOPENGL_VERSION=ES 2.0")
built() { [ -f "$1/lib/libraylib.so.600" ] && [ -f "$1/include/raylib.h" ]; }
if built "$deps" && built "$es2"; then
  if ! thirdparty_pick "$deps"; then
    say "cannot read the source indexes: keeping the raylib builds in $deps"
    exit 0
  fi
  if thirdparty_stamp_current "$deps" && thirdparty_stamp_current "$es2" "${es2_args[@]}"; then
    say "raylib 6 already built in $deps (OpenGL 3.3) and $es2 (OpenGL ES 2.0)"
    exit 0
  fi
  say "the sources or patches of GLFW or raylib changed: building them again"
fi

thirdparty_sources "$deps" || exit 1
thirdparty_build "$deps" "$deps" || exit 1
say "raylib (OpenGL 3.3) installed in $deps"
thirdparty_build "$deps" "$es2" "${es2_args[@]}" || exit 1
say "raylib (OpenGL ES 2.0) installed in $es2"
rm -rf "$deps/src" "$deps/glfw-build" "$deps/raylib-build"
