#!/usr/bin/env bash
# Fetches the Latin UI font, Barlow Condensed Bold, from its npm package and
# checks it against the pinned size and SHA-256 before copying it out.
#
#   tools/assets/fetch_latin_font.sh <cache dir> <output .ttf>
#
# `npm pack` downloads the package tarball without installing anything. The
# checked font is kept in the cache directory, so a second run needs no
# network and no npm.
set -euo pipefail

package='@expo-google-fonts/barlow-condensed'
version='0.4.1'
member='package/700Bold/BarlowCondensed_700Bold.ttf'
size=104316
sha256='53550669f93c07de6221e051905462f862066459eb50148268b5628104a58a30'

[ $# -eq 2 ] || { echo "usage: $0 <cache dir> <output .ttf>" >&2; exit 2; }
cache=$1
output=$2
cached="$cache/barlow-condensed-$version-700Bold.ttf"

matches() { # file
  [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$size" ] &&
    [ "$(sha256sum "$1" | cut -d ' ' -f 1)" = "$sha256" ]
}

if ! matches "$cached"; then
  command -v npm >/dev/null 2>&1 || { echo "$0: npm is needed to fetch $package (tools/deps/setup.sh installs it)" >&2; exit 1; }
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  ( cd "$work" && npm pack --silent --cache "$work/npm-cache" "$package@$version" >/dev/null )
  tarball=$(find "$work" -maxdepth 1 -name '*.tgz' | head -n 1)
  [ -n "$tarball" ] || { echo "$0: npm pack gave no tarball for $package@$version" >&2; exit 1; }
  tar -xzf "$tarball" -C "$work" "$member"
  if ! matches "$work/$member"; then
    echo "$0: $member of $package@$version does not match the pinned size $size and SHA-256 $sha256" >&2
    exit 1
  fi
  mv "$work/$member" "$cached.part"
  mv "$cached.part" "$cached"
fi

mkdir -p "$(dirname "$output")"
cp "$cached" "$output.part"
mv "$output.part" "$output"
