#!/usr/bin/env bash
# Makes the handheld package: cross-builds the release configuration for
# aarch64 and writes dist/nyrel-stack-<version>-aarch64.tar.gz with the
# launcher (nyrel-stack, tools/handheld/launcher.sh), the program
# (bin/nyrel-stack, found raylib through an $ORIGIN-relative RPATH), the two
# raylib 6 builds it can run on (lib/: GLFW for X11 and Wayland; lib/drm/:
# KMS/DRM), the licence texts and a README for the launcher
# (docs/package-README.txt). Fails when any ELF file in the package needs a
# newer glibc or libstdc++ than the oldest systems it is for
# (tools/handheld/elf_versions.sh). Prints the package's file list and size.
#
# Also makes the PortMaster port of the same tree (tools/handheld/portmaster/), in
# two forms: dist/ports/nyrelstack/ in the layout of PortMaster's ports
# repository (port.json, README.md, screenshot.png, gameinfo.xml, the launch
# script "Nyrel Stack.sh" and the folder nyrelstack/ with the package tree),
# and dist/nyrelstack.zip in the layout of its release zip (the script beside
# nyrelstack/, which then holds the metadata files and the README as
# nyrelstack.md). port.json's min_glibc is the newest glibc version that
# the symbol check found needed.
#
#   tools/handheld/package.sh
#
# Environment:
#   NYREL_AARCH64  prefix of the arm64 sysroot and libraries (default .deps/aarch64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
build=$root/build-handheld

say() { printf 'handheld: %s\n' "$*" >&2; }

# The native packages (the font recipes need them), then the aarch64 parts.
"$root/tools/deps/setup.sh"
NYREL_AARCH64=$prefix "$root/tools/handheld/aarch64_deps.sh"

say "cross-building the release configuration in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DNYREL_AARCH64="$prefix" -DCMAKE_BUILD_TYPE=Release -DNYREL_WERROR=ON \
  '-DNYREL_INSTALL_RPATH=$ORIGIN/../lib' >/dev/null
cmake --build "$build" --target nyrel-stack -j "${NYREL_JOBS:-$(nproc)}" > "$build/build.log" 2>&1 \
  || { tail -n 40 "$build/build.log" >&2; exit 1; }

version=$(sed -n 's/^project(NyrelStack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { say "no version in CMakeLists.txt"; exit 1; }
name=nyrel-stack-$version-aarch64
stage=$build/package
rm -rf "$stage" "$build/install"
top=$stage/$name
mkdir -p "$top/bin" "$top/lib/drm" "$top/licenses"
cmake --install "$build" --prefix "$build/install" --strip >/dev/null
mv "$build/install/nyrel-stack" "$top/bin/nyrel-stack"
install -m 755 "$root/tools/handheld/launcher.sh" "$top/nyrel-stack"
aarch64-linux-gnu-strip --strip-unneeded -o "$top/lib/libraylib.so.600" "$prefix/lib/libraylib.so.600"
aarch64-linux-gnu-strip --strip-unneeded -o "$top/lib/drm/libraylib.so.600" "$prefix/drm/lib/libraylib.so.600"
cp assets/licenses/*.txt "$top/licenses/"
cp "$prefix/share/licenses/raylib/LICENSE" "$top/licenses/raylib-zlib.txt"
cp "$prefix/share/licenses/glfw/LICENSE.md" "$top/licenses/glfw-zlib.txt"
cp "$prefix/share/licenses/glfw/wayland-protocols.txt" "$top/licenses/glfw-wayland-protocols.txt"
for notice in "$prefix"/share/licenses/raylib/*.txt; do
  cp "$notice" "$top/licenses/raylib-$(basename "$notice")"
done
# nlohmann-json is compiled into the program (its JSON readers); its
# MIT notice comes with it, from Debian's statement of the package's licences.
cp "$prefix/sysroot/usr/share/doc/nlohmann-json3-dev/copyright" "$top/licenses/nlohmann-json-MIT.txt"

program=$top/bin/nyrel-stack
rpath=$(aarch64-linux-gnu-readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
[ "$rpath" = '$ORIGIN/../lib' ] || { say "the program's RPATH is '$rpath', not \$ORIGIN/../lib"; exit 1; }
# The desktop GL dispatch library is missing where only GLES drivers are.
if aarch64-linux-gnu-readelf -d "$program" "$top"/lib/libraylib.so.600 "$top"/lib/drm/libraylib.so.600 \
   | grep -E 'NEEDED.*\[lib(OpenGL|GL|GLX)\.so'; then
  say "the package links desktop OpenGL"; exit 1
fi

# The oldest systems the package is for: glibc 2.30 (libstdc++ is inside
# the program, so any libstdc++, or none).
max_glibc=2.30
versions=$("$root/tools/handheld/elf_versions.sh" --glibc "$max_glibc" --glibcxx 3.4.28 "$top") \
  || { printf '%s\n' "$versions" >&2; say "an ELF file in the package needs a newer glibc or libstdc++"; exit 1; }
printf '%s\n' "$versions" >&2
min_glibc=$(printf '%s\n' "$versions" | grep -oE 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
[ -n "$min_glibc" ] || { say "the symbol check found no glibc version"; exit 1; }

sed -e "s/@VERSION@/$version/g" -e "s/@GLIBC@/$max_glibc/g" "$root/docs/package-README.txt" > "$top/README"

mkdir -p "$root/dist"
package=$root/dist/$name.tar.gz
tar --owner=0 --group=0 --numeric-owner --sort=name -czf "$package.part" -C "$stage" "$name"
mv "$package.part" "$package"
tar -tvzf "$package"
say "$package: $(stat -c %s "$package") bytes ($(du -h "$package" | cut -f1))"

# The port: the same tree as nyrelstack/, the store's files beside it.
# Not for 480 x 320 screens (port.json's reqs): there the canvas is drawn
# at two thirds, and its smallest labels at 6 to 9 px (the README's screen
# sizes).
reqs='["!lowres"]'
ports=$root/dist/ports
port=$ports/nyrelstack
rm -rf "$port"
mkdir -p "$port"
cp -a "$top" "$port/nyrelstack"
install -m 755 "$root/tools/handheld/portmaster/Nyrel Stack.sh" "$port/Nyrel Stack.sh"
cp "$root/tools/handheld/portmaster/README.md" "$root/tools/handheld/portmaster/gameinfo.xml" "$port/"
cp "$root/docs/port-screenshot.png" "$port/screenshot.png"
sed -e "s/@MIN_GLIBC@/$min_glibc/" -e "s/@REQS@/$reqs/" "$root/tools/handheld/portmaster/port.json" > "$port/port.json"
python3 -m json.tool "$port/port.json" >/dev/null || { say "port.json is not JSON"; exit 1; }

# The release zip: what the store unpacks into the firmware's ports folder.
release=$build/release
rm -rf "$release"
mkdir -p "$release"
cp -a "$port/nyrelstack" "$release/nyrelstack"
cp -a "$port/Nyrel Stack.sh" "$release/"
cp "$port/port.json" "$port/gameinfo.xml" "$port/screenshot.png" "$release/nyrelstack/"
cp "$port/README.md" "$release/nyrelstack/nyrelstack.md"
zip_file=$root/dist/nyrelstack.zip
rm -f "$zip_file"
( cd "$release" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | zip -q -X -9 -@ "$zip_file" ) \
  || { say "could not write $zip_file"; exit 1; }
say "$port: the port; $zip_file: $(stat -c %s "$zip_file") bytes, min_glibc $min_glibc"
