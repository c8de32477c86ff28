#!/usr/bin/env bash
# Installs what is missing, builds Nyrel Stack and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target nyrel-stack -j "${NYREL_JOBS:-$(nproc)}"
exec "$root/build/nyrel-stack"
