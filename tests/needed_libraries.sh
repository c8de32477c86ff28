#!/usr/bin/env bash
# The program loads on a system without any X library: it reaches Xlib at run
# time, only when its window is on an X display, so no X library may be among
# the libraries the loader must find for it.
#
#   tests/needed_libraries.sh <program>
set -euo pipefail
program=$1
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
# A program without a single NEEDED entry means readelf read nothing useful.
[ -n "$needed" ] || { echo "no needed libraries read from $program" >&2; exit 1; }
echo "$program needs:" $needed
if grep -E '^libX' <<<"$needed"; then
  echo "FAILED: $program needs an X library to load" >&2
  exit 1
fi
