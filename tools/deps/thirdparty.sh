# Shared by tools/deps/setup.sh and tools/handheld/aarch64_deps.sh (sourced,
# not run): Debian packages fetched with a private apt configuration, and
# GLFW 3.4 and raylib 6 built from their Debian source packages with the
# project's patches.
#
# Every function leaves the system's own apt setup and dpkg database alone:
# indexes, caches and the package status live under the directory given.

# The Debian mirror the machine's apt names.
thirdparty_mirror() {
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
    | grep -oE '^(URIs:|deb) *[a-z]+://[^ ]+/debian/?( |$)' | grep -oE '[a-z]+://[^ ]+' | head -n 1 || true)
  [ -n "$mirror" ] || { echo "no Debian mirror found in the apt sources" >&2; return 1; }
  echo "$mirror"
}

# thirdparty_apt <dir> <architecture> <sources.list line>...
# Writes a private apt configuration under <dir>, reads its indexes and
# leaves the options that select it in the array apt_opts. The architecture
# is the one apt resolves packages for; the package status starts empty, so
# a package list resolves to everything it needs.
thirdparty_apt() {
  local dir=$1 arch=$2; shift 2
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/etc/parts" "$dir/state"
  [ -f "$dir/state/status" ] || : > "$dir/state/status"
  printf '%s\n' "$@" > "$dir/etc/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$dir/etc/sources.list" -o "Dir::Etc::sourceparts=$dir/etc/parts"
            -o "Dir::Etc::preferences=$dir/etc/preferences" -o "Dir::Etc::preferencesparts=$dir/etc/parts"
            -o "Dir::State=$dir/state" -o "Dir::State::Lists=$dir/lists" -o "Dir::State::status=$dir/state/status"
            -o "Dir::Cache=$dir/cache" -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
            -o "APT::Sandbox::User=root" -q)
  apt-get "${apt_opts[@]}" update >/dev/null
}

# The patches of one source: tools/deps/patches/<name>/*.patch (NYREL_PATCHES
# names another folder in place of tools/deps/patches), NUL-separated, in name
# order; nothing when the folder is missing or empty.
thirdparty_patch_list() {
  local dir
  dir=${NYREL_PATCHES:-"$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches"}/$1
  [ -d "$dir" ] || return 0
  find "$dir" -maxdepth 1 -name '*.patch' -type f -print0 | LC_ALL=C sort -z
}

# The checksums of the patches of one source, one "<sum> <file name>" a line.
thirdparty_patch_sums() {
  thirdparty_patch_list "$1" | xargs -0 -r sha256sum | sed 's|  .*/| |'
}

# thirdparty_apply_patches <name> <source dir>: applies the patches of one
# source (patch -p1 from the source's top directory) in name order; fails
# at the first that does not apply exactly. No fuzz: a hunk whose context
# has moved into other code is refused rather than placed by guesswork.
thirdparty_apply_patches() {
  local patch
  while IFS= read -r -d '' patch; do
    echo "applying $1/$(basename "$patch")" >&2
    patch -d "$2" -p1 --batch --forward --quiet --fuzz=0 --no-backup-if-mismatch --reject-file=- < "$patch" \
      || { echo "$patch does not apply" >&2; return 1; }
  done < <(thirdparty_patch_list "$1")
}

# The stamp of a build: the patch checksums, the Debian source versions the
# build was made from (glfw_version, raylib_version, set by thirdparty_pick;
# unset, they are left out) with the raylib features built in, and the extra
# cmake arguments (none for the native GL 3.3 build).
thirdparty_stamp() {
  thirdparty_patch_sums glfw3
  thirdparty_patch_sums raylib
  if [ -n "${glfw_version:-}" ]; then printf 'glfw3 %s\n' "$glfw_version"; fi
  if [ -n "${raylib_version:-}" ]; then
    printf 'raylib %s\n' "$raylib_version"
    printf 'raylib features %s\n' "${thirdparty_raylib_features[*]}"
  fi
  if [ $# -gt 0 ]; then printf 'cmake %s\n' "$*"; fi
}

# thirdparty_stamp_current <prefix> [cmake arguments...]: true when the GLFW
# and raylib in <prefix> were built with the patches the tree has now, from
# the source versions picked now and with these arguments. A prefix built
# before there were patches has no stamp, which matches an empty patch set.
thirdparty_stamp_current() {
  local prefix=$1 want have; shift
  want=$(thirdparty_stamp "$@")
  have=$(cat "$prefix/lib/nyrel-patches.sha256" 2>/dev/null || true)
  [ "$want" = "$have" ]
}

# thirdparty_pick <work dir>
# Reads the trixie and sid source indexes and sets glfw_version and
# raylib_version: the preferred version when the suites still carry it,
# else the newest that fits (GLFW 3.4 or newer, raylib 6.x). The apt options
# of the source indexes stay in source_apt_opts for thirdparty_sources.
thirdparty_pick() {
  local work=$1 mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mirror=$(thirdparty_mirror) || return 1
  echo "reading the trixie and sid source indexes from $mirror" >&2
  thirdparty_apt "$work/apt" "$(dpkg --print-architecture)" \
    "deb-src [signed-by=$keyring] $mirror trixie main" "deb-src [signed-by=$keyring] $mirror sid main" || return 1
  pick() { # name preferred-version version-pattern
    local versions
    versions=$(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -uV)
    if grep -qxF "$2" <<<"$versions"; then echo "$2"; return; fi
    grep -E "$3" <<<"$versions" | tail -n 1
  }
  glfw_version=$(pick glfw3 3.4-3 '^3\.([4-9]|[1-9][0-9])')
  raylib_version=$(pick raylib 6.0+ds-2 '^6\.')
  [ -n "$glfw_version" ] || { echo "no GLFW >= 3.4 source in the suites" >&2; return 1; }
  [ -n "$raylib_version" ] || { echo "no raylib 6 source in the suites" >&2; return 1; }
  source_apt_opts=("${apt_opts[@]}")
}

# thirdparty_sources <work dir>
# Downloads and unpacks the picked sources of GLFW and raylib (thirdparty_pick
# first, when it has not run), applies the project's patches in name order
# and sets glfw_src and raylib_src. apt checks the downloaded files against
# the signed indexes.
thirdparty_sources() {
  local work=$1
  if [ -z "${glfw_version:-}" ] || [ -z "${raylib_version:-}" ] || [ -z "${source_apt_opts+set}" ]; then
    thirdparty_pick "$work" || return 1
  fi
  echo "using glfw3 $glfw_version and raylib $raylib_version" >&2

  rm -rf "$work/src"; mkdir -p "$work/src"
  ( cd "$work/src" && apt-get "${source_apt_opts[@]}" source --download-only "glfw3=$glfw_version" "raylib=$raylib_version" >/dev/null ) || return 1
  ( cd "$work/src" && for dsc in *.dsc; do dpkg-source -q -x "$dsc" >/dev/null 2>&1; done )
  glfw_src=$(find "$work/src" -maxdepth 1 -type d -name 'glfw3-*' | head -n 1)
  raylib_src=$(find "$work/src" -maxdepth 1 -type d -name 'raylib-*' | head -n 1)
  [ -n "$glfw_src" ] && [ -n "$raylib_src" ] || { echo "the sources did not unpack" >&2; return 1; }

  thirdparty_apply_patches glfw3 "$glfw_src" || return 1
  thirdparty_apply_patches raylib "$raylib_src" || return 1
}

# The parts of raylib the game uses (raylib's CMake names, without SUPPORT_):
# shapes, textures, text from TrueType fonts, sound with MP3 music and its
# log. Every other SUPPORT_ feature of raylib's config.h is built out: models
# and their file formats, image files, other sound formats, gestures, the 3D
# camera, event recording and the F12 screenshot. That is less code and fewer
# licences to carry, and leaves raylib no hotkey of its own in the game.
# Neither of raylib's busy-wait loops is built in: with them WaitTime spins
# the processor through the end of every frame (a fifth of the main thread's
# time at 60 frames a second); without them it sleeps the whole wait, and the
# kernel's timer slack of tens of microseconds is far inside a frame.
thirdparty_raylib_features=(
  MODULE_RSHAPES MODULE_RTEXTURES MODULE_RTEXT MODULE_RAUDIO
  TRACELOG QUADS_DRAW_MODE FILEFORMAT_TTF FILEFORMAT_MP3
)

# thirdparty_raylib_options <raylib source dir>: the cmake arguments that
# build raylib with exactly those features, one SUPPORT_ option for each
# name in its config.h.
thirdparty_raylib_options() {
  local name feature on
  echo -DCUSTOMIZE_BUILD=ON
  while IFS= read -r name; do
    on=OFF
    for feature in "${thirdparty_raylib_features[@]}"; do
      [ "SUPPORT_$feature" = "$name" ] && on=ON
    done
    echo "-D$name=$on"
  done < <(grep -oE '#define SUPPORT_[A-Z0-9_]+' "$1/src/config.h" | sed 's/^#define //' | LC_ALL=C sort -u)
}

# The source files of what a raylib built with those features compiles in
# beside raylib's own code, whose licences come with the library.
thirdparty_raylib_notices=(miniaudio.h dr_mp3.h stb_truetype.h stb_rect_pack.h)

# thirdparty_build <work dir> <prefix> [cmake arguments...] [-- raylib arguments...]
# Builds GLFW (static, X11 and Wayland) and raylib (shared, against that
# GLFW, or without it for raylib's other platforms) from the sources that
# thirdparty_sources unpacked, installs both with their licences into
# <prefix> and stamps the sources and patch set they were built with. The
# arguments before "--" go to both configurations (a toolchain file, for
# one), those after it to raylib's only (its PLATFORM or OPENGL_VERSION).
# NYREL_WAYLAND_SCANNER names the wayland-scanner that writes GLFW's
# protocol code (default: the machine's).
thirdparty_build() {
  local work=$1 prefix=$2; shift 2
  local common=() own=() jobs
  while [ $# -gt 0 ] && [ "$1" != -- ]; do common+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  own=("$@")
  jobs=$(nproc)
  rm -rf "$work/glfw-build" "$work/raylib-build"
  local scanner=()
  [ -n "${NYREL_WAYLAND_SCANNER:-}" ] && scanner=(-DWAYLAND_SCANNER_EXECUTABLE="$NYREL_WAYLAND_SCANNER")
  # raylib's DRM platform talks to the kernel itself: no GLFW there.
  local with_glfw=1
  [[ " ${own[*]} " == *" -DPLATFORM=DRM "* ]] && with_glfw=0
  if [ "$with_glfw" = 1 ]; then
    echo "building GLFW (static, X11 and Wayland)" >&2
    cmake -S "$glfw_src" -B "$work/glfw-build" "${common[@]}" "${scanner[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DGLFW_BUILD_WAYLAND=ON -DGLFW_BUILD_X11=ON \
      -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null || return 1
    cmake --build "$work/glfw-build" -j "$jobs" >/dev/null || return 1
    cmake --install "$work/glfw-build" >/dev/null || return 1
  fi

  echo "building raylib (shared${own[*]:+, ${own[*]}})" >&2
  local features
  mapfile -t features < <(thirdparty_raylib_options "$raylib_src")
  cmake -S "$raylib_src" -B "$work/raylib-build" "${common[@]}" "${features[@]}" "${own[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DUSE_EXTERNAL_GLFW=ON -DOpenGL_GL_PREFERENCE=GLVND \
    -DBUILD_EXAMPLES=OFF -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null || return 1
  cmake --build "$work/raylib-build" -j "$jobs" >/dev/null || return 1
  cmake --install "$work/raylib-build" >/dev/null || return 1
  [ -f "$prefix/lib/libraylib.so.600" ] || { echo "raylib build did not produce libraylib.so.600" >&2; ls "$prefix/lib" >&2; return 1; }
  # The licences travel with a package that carries the library: raylib's and
  # GLFW's, and the notices of the code raylib compiles in, each taken from
  # the end of its own source file.
  local licenses=$prefix/share/licenses file
  install -D -m 644 "$raylib_src/LICENSE" "$licenses/raylib/LICENSE" || return 1
  if [ "$with_glfw" = 1 ]; then
    install -D -m 644 "$glfw_src/LICENSE.md" "$licenses/glfw/LICENSE.md" || return 1
    # GLFW's Wayland code is generated from protocol descriptions that carry
    # their own notices.
    for file in "$glfw_src"/deps/wayland/*.xml; do
      printf '%s:\n' "$(basename "$file")"
      sed -n '/<copyright>/,/<\/copyright>/p' "$file" | sed '/copyright>/d'
      echo
    done > "$licenses/glfw/wayland-protocols.txt"
  fi
  for file in "${thirdparty_raylib_notices[@]}"; do
    sed -n '/^This software is available /,$p' "$raylib_src/src/external/$file" | sed '/^\*\/$/,$d' \
      > "$licenses/raylib/${file%.h}.txt"
    [ -s "$licenses/raylib/${file%.h}.txt" ] || { echo "no licence found in $file" >&2; return 1; }
  done
  # The OpenGL ES 2.0 loader that raylib compiles in on GLFW is generated by
  # glad from the Khronos registry; its notice is an SPDX line.
  if [[ " ${own[*]} " == *" -DOPENGL_VERSION=ES 2.0 "* ]] && [ "$with_glfw" = 1 ]; then
    { sed -n 's/^ \* \(Loader generated by .*\)/\1/p; s/^ \* \(SPDX-License-Identifier: .*\)/\1/p' \
        "$raylib_src/src/external/glad_gles2.h"
      echo "Copyright 2008-2018 The Khronos Group Inc. (the registry the loader is generated from)."
      echo "The Apache License 2.0 is in wenquanyi-micro-hei-Apache-2.0.txt beside this file."
    } > "$licenses/raylib/glad_gles2.txt"
  fi
  thirdparty_stamp "${common[@]}" ${own[@]:+-- "${own[@]}"} > "$prefix/lib/nyrel-patches.sha256"
}
