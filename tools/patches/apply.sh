#!/usr/bin/env bash
# Patches to the third-party sources, kept in tools/patches/<package>/*.patch
# (unified diffs for `patch -p1` from the unpacked source's top directory).
# Every script that builds GLFW or raylib from the Debian sources applies them
# right after unpacking, in file-name order:
#
#   tools/patches/apply.sh glfw3 <unpacked glfw3 source>
#   tools/patches/apply.sh raylib <unpacked raylib source>
#
# and records the stamp beside the installed library, so that a changed patch
# set makes an existing build be rebuilt:
#
#   tools/patches/apply.sh --stamp      # one line: checksums of every patch
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

patches() { # package
  [ -d "$here/$1" ] || return 0
  find "$here/$1" -maxdepth 1 -name '*.patch' -type f | LC_ALL=C sort
}

if [ "${1:-}" = "--stamp" ]; then
  { for package in glfw3 raylib; do
      patches "$package" | while read -r p; do
        printf '%s %s/%s\n' "$(sha256sum < "$p" | cut -d' ' -f1)" "$package" "$(basename "$p")"
      done
    done; } | sha256sum | cut -d' ' -f1
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 glfw3|raylib <source dir> | --stamp" >&2; exit 2; }
package=$1 source=$2
patches "$package" | while read -r p; do
  printf 'setup: patching %s with %s\n' "$package" "$(basename "$p")" >&2
  patch -p1 -s -N -d "$source" < "$p"
done
