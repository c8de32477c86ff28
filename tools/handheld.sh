#!/usr/bin/env bash
# Makes the handheld package: cross-builds the release configuration for
# aarch64 and writes dist/nyrel-stack-<version>-aarch64.tar.gz with the
# program, the raylib 6 it links (in lib/, found through an $ORIGIN-relative
# RPATH), the licence texts and a README for the launcher. Prints the
# package's file list and size.
#
#   tools/handheld.sh
#
# Environment:
#   NYREL_AARCH64  prefix of the arm64 sysroot and libraries (default .deps/aarch64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
build=$root/build-handheld

say() { printf 'handheld: %s\n' "$*" >&2; }

# The native packages (the font recipes need them), then the aarch64 parts.
"$root/tools/setup.sh"
NYREL_AARCH64=$prefix "$root/tools/aarch64_deps.sh"

say "cross-building the release configuration in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DNYREL_AARCH64="$prefix" -DCMAKE_BUILD_TYPE=Release -DNYREL_WERROR=ON \
  '-DNYREL_INSTALL_RPATH=$ORIGIN/lib' >/dev/null
cmake --build "$build" --target nyrel-stack -j "$(nproc)" > "$build/build.log" 2>&1 \
  || { tail -n 40 "$build/build.log" >&2; exit 1; }

version=$(sed -n 's/^project(NyrelStack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { say "no version in CMakeLists.txt"; exit 1; }
name=nyrel-stack-$version-aarch64
stage=$build/package
rm -rf "$stage"
mkdir -p "$stage/$name/lib" "$stage/$name/licenses"
cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
aarch64-linux-gnu-strip --strip-unneeded -o "$stage/$name/lib/libraylib.so.600" "$prefix/lib/libraylib.so.600"
cp assets/licenses/*.txt "$stage/$name/licenses/"
cp "$prefix/share/licenses/raylib/LICENSE" "$stage/$name/licenses/raylib-zlib.txt"
cp "$prefix/share/licenses/glfw/LICENSE.md" "$stage/$name/licenses/glfw-zlib.txt"
# nlohmann-json is compiled into the program (its JSON readers); its
# MIT notice comes with it, from Debian's statement of the package's licences.
cp "$prefix/sysroot/usr/share/doc/nlohmann-json3-dev/copyright" "$stage/$name/licenses/nlohmann-json-MIT.txt"

program=$stage/$name/nyrel-stack
rpath=$(aarch64-linux-gnu-readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
[ "$rpath" = '$ORIGIN/lib' ] || { say "the program's RPATH is '$rpath', not \$ORIGIN/lib"; exit 1; }

# The newest glibc and libstdc++ symbol versions the program and raylib use:
# the oldest system they run on.
newest() { # symbol version prefix
  aarch64-linux-gnu-objdump -T "$program" "$stage/$name/lib/libraylib.so.600" \
    | grep -oE "\\b$1[0-9.]+" | sed "s/^$1//" | sort -uV | tail -n 1
}
glibc=$(newest GLIBC_)
glibcxx=$(newest GLIBCXX_)

cat > "$stage/$name/README" <<EOF
Nyrel Stack $version for 64-bit ARM Linux (aarch64)

Start ./nyrel-stack (no arguments). It finds the raylib 6 in lib/ by
itself, so the directory can live anywhere.

The launcher configures the game through the environment:
  PELLAN_LANG, then LANG      a value beginning with "zh" selects Chinese
  PELLAN_SAVE_DIR, then HOME  directory of progress.json (with only HOME set:
                              \$HOME/.local/share/nyrel-stack)
  PELLAN_FONT_DIR             directory that may hold PellanSans-Bold.ttf
  PELLAN_INPUT_CONFIG         path of a JSON input mapping
  PELLAN_SWAP_AB              "1" swaps the south and east buttons
  PELLAN_VOLUME_KEYS_DEVICE   the volume-keys event device
                              (default /dev/input/pellan-volume-keys)
and DISPLAY for the X server. The game runs full-screen until the player
chooses "Exit to launcher" (exit status 0); it exits with 1 when the display
cannot be opened.

What the system provides:
  glibc $glibc or newer, libstdc++ (GLIBCXX_$glibcxx) and libgcc_s
  an X11 server and libX11, libXrandr, libXinerama, libXcursor, libXi
  OpenGL 3.3 through GLX (libGL.so.1, any vendor; Mesa's software
  renderer is enough)
  ALSA (libasound.so.2) or PulseAudio for sound; without either the
  game is silent
  read access to /dev/input/event* for the built-in controls

licenses/ holds the licences of the fonts, of raylib and GLFW (linked
into lib/libraylib.so.600) and of nlohmann-json (compiled into the program).
EOF

mkdir -p "$root/dist"
package=$root/dist/$name.tar.gz
tar --owner=0 --group=0 --numeric-owner --sort=name -czf "$package.part" -C "$stage" "$name"
mv "$package.part" "$package"
tar -tvzf "$package"
say "$package: $(stat -c %s "$package") bytes ($(du -h "$package" | cut -f1))"
