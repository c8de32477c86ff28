#!/usr/bin/env bash
# The symbol-version check of the handheld package
# (tools/handheld/elf_versions.sh): an ELF file that needs a newer glibc or libstdc++ than allowed fails it,
# anywhere under the directory given, and files that are not ELF are left
# out. The fixtures are programs of this machine's compiler, which need its
# glibc (2.34 or newer, for __libc_start_main) and, for the C++ one,
# GLIBCXX_3.4.29 (std::__throw_bad_array_new_length). Exits non-zero on a
# failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check_tool=$root/tools/handheld/elf_versions.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

mkdir -p "$work/c" "$work/cxx" "$work/mixed/lib" "$work/none"
printf 'int main(void) { return 0; }\n' > "$work/c.c"
printf '#include <bits/functexcept.h>\nint main(int argc, char**) { if (argc > 9) std::__throw_bad_array_new_length(); }\n' > "$work/cxx.cpp"
cc -O1 "$work/c.c" -o "$work/c/program" || exit 1
c++ -O1 "$work/cxx.cpp" -o "$work/cxx/program" || exit 1
glibc=$(readelf -V -W "$work/c/program" | grep -oE 'Name: GLIBC_[0-9.]+' | sed 's/Name: GLIBC_//' | sort -uV | tail -n 1)
cp "$work/c/program" "$work/mixed/lib/c-program"
cp "$work/cxx/program" "$work/mixed/cxx-program"
printf 'not an ELF file\n' > "$work/none/README"
cp "$work/none/README" "$work/mixed/README"

# Each case: expected exit status, the maxima, the path.
cases=(
  "1|--glibc 2.30 --glibcxx 3.4.28|c|C program, glibc too new"
  "0|--glibc $glibc --glibcxx 3.4.28|c|C program, glibc allowed"
  "1|--glibc $glibc --glibcxx 3.4.28|cxx|C++ program, libstdc++ too new"
  "0|--glibc $glibc --glibcxx 3.4.29|cxx|C++ program, libstdc++ allowed"
  "1|--glibc 2.30 --glibcxx 3.4.29|cxx|C++ program, glibc too new"
  "1|--glibc $glibc --glibcxx 3.4.28|mixed|one file too new in a tree"
  "0|--glibc $glibc --glibcxx 3.4.29|mixed|a tree of allowed files and a text file"
  "1|--glibc 9.99 --glibcxx 9.9|none|no ELF file at all"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r want options dir what <<<"$entry"
  # shellcheck disable=SC2086
  "$check_tool" $options "$work/$dir" > "$work/out.txt" 2>&1
  have=$?
  check "$what: exit $want" [ "$have" = "$want" ]
done

# The report names the offending file and version.
"$check_tool" --glibc 2.30 "$work/mixed" > "$work/out.txt" 2>&1
check "report names the file and version" grep -q "mixed/lib/c-program: GLIBC_$glibc .*needs GLIBC_$glibc > 2.30" "$work/out.txt"
not_listed() { ! grep -q README "$work/out.txt"; }
check "text files are not reported" not_listed

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
