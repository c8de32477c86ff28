#!/usr/bin/env bash
# The patch step of the GLFW and raylib builds (tools/deps/thirdparty.sh): which
# patches apply, in which order, when a failure stops the build, and when a
# stamp says a built prefix is out of date. Exits non-zero on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/deps/thirdparty.sh
. "$root/tools/deps/thirdparty.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NYREL_PATCHES=$work/patches
failures=0
check() { # description command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
fresh_source() {
  rm -rf "$work/src"; mkdir -p "$work/src/lib"
  printf 'one\n' > "$work/src/lib/file.txt"
}
# A unified diff of lib/file.txt from one text to another.
write_patch() { # path from to
  mkdir -p "$(dirname "$1")" "$work/a/lib" "$work/b/lib"
  printf '%s\n' "$2" > "$work/a/lib/file.txt"
  printf '%s\n' "$3" > "$work/b/lib/file.txt"
  (cd "$work" && diff -u a/lib/file.txt b/lib/file.txt) > "$1"
}
source_is() { [ "$(cat "$work/src/lib/file.txt")" = "$1" ]; }
stamp_is_empty() { [ -z "$(thirdparty_stamp)" ]; }

# No folder, then an empty one: nothing to apply, and a prefix without a
# stamp (built before there were patches) is current.
mkdir -p "$work/prefix/lib"
for state in missing empty; do
  [ "$state" = empty ] && mkdir -p "$NYREL_PATCHES/raylib"
  fresh_source
  check "$state folder: nothing applied" thirdparty_apply_patches raylib "$work/src"
  check "$state folder: source unchanged" source_is one
  check "$state folder: empty stamp" stamp_is_empty
  check "$state folder: unstamped prefix is current" thirdparty_stamp_current "$work/prefix"
done

# A chain of patches, each written against the one before and created in
# the reverse order: they apply in name order only. Other files are ignored.
chain=(one two three four five six)
for i in 5 4 3 2 1; do
  write_patch "$NYREL_PATCHES/raylib/${i}0-${chain[i]}.patch" "${chain[i - 1]}" "${chain[i]}"
done
printf 'not a patch\n' > "$NYREL_PATCHES/raylib/README"
fresh_source
check "patches apply in name order" thirdparty_apply_patches raylib "$work/src"
check "every patch applied" source_is six
check "another source's patches stay out" thirdparty_apply_patches glfw3 "$work/src"
check "glfw3 has none" source_is six

# The stamp: current right after the build, out of date when a patch
# changes, is added, or the build arguments differ.
thirdparty_stamp > "$work/prefix/lib/nyrel-patches.sha256"
not() { ! "$@"; }
quietly() { "$@" >/dev/null 2>&1; }
check "stamp names every patch" [ "$(grep -c '\.patch$' "$work/prefix/lib/nyrel-patches.sha256")" -eq 5 ]
check "stamp current after the build" thirdparty_stamp_current "$work/prefix"
check "unstamped prefix is out of date once there are patches" not thirdparty_stamp_current "$work/nothing"
check "other build arguments: out of date" not thirdparty_stamp_current "$work/prefix" -DCMAKE_C_FLAGS=-O1
write_patch "$NYREL_PATCHES/raylib/20-two.patch" one seven
check "changed patch: out of date" not thirdparty_stamp_current "$work/prefix"
thirdparty_stamp > "$work/prefix/lib/nyrel-patches.sha256"
write_patch "$NYREL_PATCHES/glfw3/10-glfw.patch" one five
check "added patch: out of date" not thirdparty_stamp_current "$work/prefix"

# The picked source versions are part of the stamp: a new Debian revision
# of either source makes the prefix out of date.
glfw_version=3.4-3 raylib_version=6.0+ds-2
thirdparty_stamp > "$work/prefix/lib/nyrel-patches.sha256"
check "stamp current for the versions it was built from" thirdparty_stamp_current "$work/prefix"
check "stamp names the versions" grep -qx 'raylib 6.0+ds-2' "$work/prefix/lib/nyrel-patches.sha256"
glfw_version=3.4-4
check "new glfw3 version: out of date" not thirdparty_stamp_current "$work/prefix"
glfw_version=3.4-3 raylib_version=6.0+ds-3
check "new raylib version: out of date" not thirdparty_stamp_current "$work/prefix"
unset glfw_version raylib_version

# Patches apply exactly: a hunk whose context lines moved by some lines
# still applies (an offset), but one whose context no longer matches the
# source, which patch's default fuzz would place anyway, is refused and
# leaves the source as it was.
rm -rf "$NYREL_PATCHES"
write_patch "$NYREL_PATCHES/glfw3/10-middle.patch" "$(printf 'a\nb\nc\nd\ne\nf\ng')" "$(printf 'a\nb\nc\nD\ne\nf\ng')"
offset_source() { printf 'new\nlines\na\nb\nc\nd\ne\nf\ng\n' > "$work/src/lib/file.txt"; }
shifted_source() { printf 'a2\nb\nc\nd\ne\nf\ng\n' > "$work/src/lib/file.txt"; }
fresh_source; offset_source
check "a hunk at an offset applies" thirdparty_apply_patches glfw3 "$work/src"
check "the offset hunk changed its line" source_is "$(printf 'new\nlines\na\nb\nc\nD\ne\nf\ng')"
fresh_source; shifted_source
check "patch's own default would apply the shifted hunk" quietly patch -d "$work/src" -p1 --batch --dry-run \
  < "$NYREL_PATCHES/glfw3/10-middle.patch"
check "a hunk whose context changed is refused" not quietly thirdparty_apply_patches glfw3 "$work/src"
check "the refused patch left the source alone" source_is "$(printf 'a2\nb\nc\nd\ne\nf\ng')"
check "no reject or backup files left" [ -z "$(find "$work/src" -name '*.rej' -o -name '*.orig')" ]

# A patch that does not apply fails the step.
write_patch "$NYREL_PATCHES/raylib/70-stale.patch" nine ten
fresh_source
quietly() { "$@" >/dev/null 2>&1; }
check "a patch that does not apply fails" not quietly thirdparty_apply_patches raylib "$work/src"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
