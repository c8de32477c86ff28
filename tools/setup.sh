#!/usr/bin/env bash
# Installs everything Nyrel Stack needs on Debian 12 and builds raylib 6 into
# a project-local prefix. Safe to run again: packages already present are not
# installed twice, and a finished raylib build is only checked.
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
  dpkg-dev libgl-dev libx11-dev libxcursor-dev libxi-dev libxinerama-dev libxrandr-dev libxkbcommon-dev
  libasound2-dev
  # real-window tests
  xvfb xauth libgl1-mesa-dri libxtst-dev x11-utils imagemagick
  # assets: fonts, music
  fonts-wqy-microhei python3-fonttools lame sox
  # font test: text rasterised directly by FreeType
  python3-pil
  # fuzzing and leak checks
  libclang-rt-14-dev valgrind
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

# raylib 6: use the system's when it has one.
if pkg-config --exists 'raylib >= 6.0' 2>/dev/null; then
  say "using the system raylib $(pkg-config --modversion raylib)"
  exit 0
fi
if [ -f "$deps/lib/libraylib.so.600" ] && [ -f "$deps/include/raylib.h" ]; then
  say "raylib 6 already built in $deps"
  exit 0
fi

# Fetch the sources of GLFW >= 3.4 (trixie) and raylib 6 (sid) with a private
# apt configuration, so the system's own apt setup stays untouched. apt checks
# the downloaded files against the signed indexes.
work="$deps/src"
apt_dir="$deps/apt"
mkdir -p "$work" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
  | grep -oE '^(URIs:|deb) *[a-z]+://[^ ]+/debian/?( |$)' | grep -oE '[a-z]+://[^ ]+' | head -n 1 || true)
[ -n "$mirror" ] || { say "no Debian mirror found in the apt sources"; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/etc/sources.list" <<EOF
deb-src [signed-by=$keyring] $mirror trixie main
deb-src [signed-by=$keyring] $mirror sid main
EOF
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list" -o "Dir::Etc::sourceparts=-" -o "APT::Sandbox::User=root"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -q)
say "reading the trixie and sid source indexes from $mirror"
apt-get "${apt_opts[@]}" update >/dev/null

# Pick a version: the preferred one when the suites still carry it, else the
# newest that fits (raylib 6.x, GLFW 3.4 or newer).
pick() { # name preferred-version version-pattern
  local versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -uV)
  if grep -qxF "$2" <<<"$versions"; then echo "$2"; return; fi
  grep -E "$3" <<<"$versions" | tail -n 1
}
glfw_version=$(pick glfw3 3.4-3 '^3\.([4-9]|[1-9][0-9])')
raylib_version=$(pick raylib 6.0+ds-2 '^6\.')
[ -n "$glfw_version" ] || { say "no GLFW >= 3.4 source in the suites"; exit 1; }
[ -n "$raylib_version" ] || { say "no raylib 6 source in the suites"; exit 1; }
say "using glfw3 $glfw_version and raylib $raylib_version"

rm -rf "$work"; mkdir -p "$work"
( cd "$work" && apt-get "${apt_opts[@]}" source --download-only "glfw3=$glfw_version" "raylib=$raylib_version" >/dev/null )
( cd "$work" && for dsc in *.dsc; do dpkg-source -q -x "$dsc" >/dev/null 2>&1; done )
glfw_src=$(find "$work" -maxdepth 1 -type d -name 'glfw3-*' | head -n 1)
raylib_src=$(find "$work" -maxdepth 1 -type d -name 'raylib-*' | head -n 1)

jobs=$(nproc)
say "building GLFW (static, X11 only)"
cmake -S "$glfw_src" -B "$work/glfw-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DGLFW_BUILD_WAYLAND=OFF -DGLFW_BUILD_X11=ON \
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
  -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
cmake --build "$work/glfw-build" -j "$jobs" >/dev/null
cmake --install "$work/glfw-build" >/dev/null

say "building raylib (shared) against it"
cmake -S "$raylib_src" -B "$work/raylib-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DUSE_EXTERNAL_GLFW=ON -DOpenGL_GL_PREFERENCE=GLVND -DBUILD_EXAMPLES=OFF \
  -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build "$work/raylib-build" -j "$jobs" >/dev/null
cmake --install "$work/raylib-build" >/dev/null
[ -f "$deps/lib/libraylib.so.600" ] || { say "raylib build did not produce libraylib.so.600"; ls "$deps/lib" >&2; exit 1; }
say "raylib $raylib_version installed in $deps"
