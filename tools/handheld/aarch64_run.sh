#!/bin/sh
# Runs an aarch64 program of the handheld build on this machine, under
# qemu-aarch64 with the arm64 sysroot of tools/handheld/aarch64_deps.sh:
#
#   tools/handheld/aarch64_run.sh <program> [arguments...]
#
# The program sees this script as its argv[0] and the program's path is kept
# in NYREL_AARCH64_PROGRAM, so a program that runs argv[0] again (GoogleTest's
# death tests do) comes back through here: the machine cannot start an
# aarch64 file by itself.
#
# Environment: NYREL_AARCH64          prefix of the sysroot (default .deps/aarch64)
#              NYREL_AARCH64_USERLAND the arm64 userland to run in (default the
#                                     prefix's sysroot; the tests hand in copies
#                                     with parts taken away)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${NYREL_AARCH64:-$here/../../.deps/aarch64}
userland=${NYREL_AARCH64_USERLAND:-$prefix/sysroot}
if [ -z "${NYREL_AARCH64_PROGRAM:-}" ]; then
  [ $# -gt 0 ] || { echo "usage: $0 <program> [arguments...]" >&2; exit 2; }
  NYREL_AARCH64_PROGRAM=$(readlink -f "$1")
  shift
  export NYREL_AARCH64_PROGRAM
fi
exec qemu-aarch64 -L "$userland" -0 "$here/aarch64_run.sh" "$NYREL_AARCH64_PROGRAM" "$@"
