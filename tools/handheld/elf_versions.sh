#!/usr/bin/env bash
# Checks the symbol versions that ELF files need of the C library and of
# libstdc++: every ELF file under the paths given must need at most
# GLIBC_<glibc> and GLIBCXX_<glibcxx>, or the system that has only those
# refuses to load it. Prints each file with the newest versions it needs.
#
#   tools/handheld/elf_versions.sh [--glibc 2.30] [--glibcxx 3.4.28] <file or directory>...
#
# Exits 1 when a file needs a newer version (or no ELF file was found), 2 on
# a usage error.
set -uo pipefail
max_glibc=2.30
max_glibcxx=3.4.28
while [ $# -gt 0 ]; do
  case $1 in
    --glibc) max_glibc=$2; shift 2 ;;
    --glibcxx) max_glibcxx=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--glibc V] [--glibcxx V] <file or directory>..." >&2; exit 2; }

# The newest of the versions a file needs with this prefix (GLIBC_,
# GLIBCXX_), from its version-needs section; empty when it needs none.
newest() { # file prefix
  readelf -V -W "$1" 2>/dev/null | sed -n '/Version needs section/,$p' \
    | grep -oE "Name: $2[0-9][0-9.]*" | sed "s/^Name: $2//" | sort -uV | tail -n 1
}
# True when version a is newer than version b.
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }

status=0
files=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  files=$((files + 1))
  glibc=$(newest "$file" GLIBC_)
  glibcxx=$(newest "$file" GLIBCXX_)
  verdict=ok
  if [ -n "$glibc" ] && newer "$glibc" "$max_glibc"; then verdict="needs GLIBC_$glibc > $max_glibc"; status=1; fi
  if [ -n "$glibcxx" ] && newer "$glibcxx" "$max_glibcxx"; then verdict="needs GLIBCXX_$glibcxx > $max_glibcxx"; status=1; fi
  printf '%s: GLIBC_%s GLIBCXX_%s: %s\n' "$file" "${glibc:-none}" "${glibcxx:-none}" "$verdict"
done < <(find -H "$@" -type f -print0 | LC_ALL=C sort -z)
[ "$files" -gt 0 ] || { echo "no ELF file in $*" >&2; exit 1; }
exit $status
