#!/usr/bin/env bash
# The PortMaster port that tools/handheld/package.sh makes, in its two forms:
#
#   tests/port_launch.sh <dist/ports/nyrelstack> <dist/nyrelstack.zip>
#
# - the repository form: the files the store's tools require and how they
#   name them, port.json's fields (min_glibc the newest glibc version an ELF
#   file of the port needs), gameinfo.xml as the store's tools read it, the
#   screenshot at 640 x 480, the launch script with Unix line endings, and
#   reqs "!lowres" (not for 480 x 320 screens);
# - the release zip: the script beside nyrelstack/, which holds the
#   metadata files and the README as nyrelstack.md, modes kept;
# - the launch script, installed as the store installs it (the script in a
#   folder of its own, as on muOS, the game in the firmware's ports folder)
#   and run from elsewhere under a stand-in PortMaster control folder (the
#   variables and functions that control.txt provides): it sources
#   control.txt and the firmware's mod file, calls get_controls, starts
#   gptokeyb for the exit hotkey only, calls pm_platform_helper with the
#   program, starts the packaged program through the package's entry from
#   the game folder with the progress inside that folder, writes the log to
#   log.txt there and ends with pm_finish.
#
# The program is replaced by a stand-in that records how it was started.
# Exits non-zero on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=$(readlink -f "${1:?usage: $0 <port directory> <release zip>}")
zip_file=$(readlink -f "${2:?usage: $0 <port directory> <release zip>}")
script_name="Nyrel Stack.sh"

failures=0
check() { # description command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
work=$(mktemp -d /tmp/nyrel-port-XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- The repository form ----------------------------------------------------

for file in port.json README.md screenshot.png gameinfo.xml "$script_name" nyrelstack/nyrel-stack \
  nyrelstack/bin/nyrel-stack nyrelstack/lib/libraylib.so.600 nyrelstack/lib/drm/libraylib.so.600; do
  check "the port has $file" [ -f "$port/$file" ]
done
check "the licences are in nyrelstack/licenses/" [ -f "$port/nyrelstack/licenses/raylib-zlib.txt" ]
check "the folder is named as the port, in the store's characters" \
  bash -c '[[ $(basename "$1") =~ ^[a-z0-9][a-z0-9._]*$ ]]' _ "$port"
check "nothing else at the port's top" \
  [ "$(find "$port" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')" \
    = "Nyrel Stack.sh|README.md|gameinfo.xml|nyrelstack|port.json|screenshot.png|" ]
check "the launch script is executable" [ -x "$port/$script_name" ]
check "the launch script has Unix line endings" bash -c '! grep -q $'"'"'\r'"'"' "$1"' _ "$port/$script_name"
check "the launch script is valid bash" bash -n "$port/$script_name"
check "the screenshot is a 640 x 480 PNG" \
  [ "$(identify -format '%m %wx%h' "$port/screenshot.png" 2>/dev/null)" = "PNG 640x480" ]

newest_glibc=$("$root/tools/handheld/elf_versions.sh" "$port/nyrelstack" | grep -oE 'GLIBC_[0-9][0-9.]*' \
  | sed 's/^GLIBC_//' | sort -uV | tail -n 1)
check "port.json in the store's format, min_glibc $newest_glibc" python3 - "$port/port.json" "$newest_glibc" <<'EOF'
import json, sys
info = json.load(open(sys.argv[1]))
attr = info["attr"]
want = {
    "version": (info["version"], 4),
    "name": (info["name"], "nyrelstack.zip"),
    "items": (sorted(info["items"]), ["Nyrel Stack.sh", "nyrelstack/"]),
    "genres": (attr["genres"], ["puzzle"]),
    "runtime": (attr["runtime"], []),
    "arch": (attr["arch"], ["aarch64"]),
    "rtr": (attr["rtr"], True),
    "availability": (attr["availability"], "full"),
    "min_glibc": (attr["min_glibc"], sys.argv[2]),
    "reqs": (attr["reqs"], ["!lowres"]),
}
bad = [f"{key}: {got!r}, not {expected!r}" for key, (got, expected) in want.items() if got != expected]
for key in ("title", "desc", "inst"):
    if not isinstance(attr.get(key), str) or not attr[key]:
        bad.append(f"{key} is empty")
if not attr.get("porter") or not all(isinstance(p, str) and p for p in attr["porter"]):
    bad.append("no porter")
if tuple(int(p) for p in attr["min_glibc"].split(".")) > (2, 30):
    bad.append(f"min_glibc {attr['min_glibc']} is newer than ArkOS's 2.30")
for line in bad:
    print("  " + line)
sys.exit(1 if bad else 0)
EOF
check "gameinfo.xml as the store's tools read it" python3 - "$port" "$script_name" <<'EOF'
import sys, xml.etree.ElementTree as ET
from pathlib import Path
port, script = Path(sys.argv[1]), sys.argv[2]
root = ET.parse(port / "gameinfo.xml").getroot()
allowed = {"path", "name", "image", "desc", "releasedate", "developer", "publisher", "genre", "players"}
games = list(root)
ok = root.tag == "gameList" and len(games) == 1 and games[0].tag == "game"
tags = {item.tag: (item.text or "").strip() for item in games[0]} if ok else {}
ok = ok and set(tags) <= allowed and all(tags.get(t) for t in ("path", "name", "image", "desc"))
ok = ok and tags["path"] == "./" + script and (port / script).is_file()
image_dir, image = tags.get("image", "/").rsplit("/", 1)
ok = ok and image_dir.startswith("./") and (port / image_dir).is_dir() and (port / image).is_file()
sys.exit(0 if ok else 1)
EOF

# --- The release zip ----------------------------------------------------------

listing=$(unzip -Z1 "$zip_file" 2>/dev/null)
for entry in "$script_name" nyrelstack/port.json nyrelstack/nyrelstack.md nyrelstack/screenshot.png \
  nyrelstack/gameinfo.xml nyrelstack/nyrel-stack nyrelstack/bin/nyrel-stack nyrelstack/lib/drm/libraylib.so.600 \
  nyrelstack/licenses/raylib-zlib.txt; do
  check "the zip holds $entry" grep -qxF "$entry" <<<"$listing"
done
check "the zip holds nothing else at its top" \
  [ -z "$(grep -vE '^(nyrelstack/.*|Nyrel Stack\.sh)$' <<<"$listing")" ]
mkdir -p "$work/unzipped"
unzip -q "$zip_file" -d "$work/unzipped"
check "the script and the program stay executable in the zip" \
  [ -x "$work/unzipped/$script_name" ] && [ -x "$work/unzipped/nyrelstack/bin/nyrel-stack" ] \
  && [ -x "$work/unzipped/nyrelstack/nyrel-stack" ]
check "the zip's nyrelstack/ is the port's, with the metadata files beside the tree" \
  diff -rq -x port.json -x gameinfo.xml -x screenshot.png -x nyrelstack.md "$port/nyrelstack" "$work/unzipped/nyrelstack"
check "the zip's README is the port's" cmp -s "$port/README.md" "$work/unzipped/nyrelstack/nyrelstack.md"

# --- The launch script under a stand-in control folder ------------------------

if [ -d /opt/system/Tools/PortMaster ] || [ -d /opt/tools/PortMaster ]; then
  echo "skipped: the launch script (this machine has a PortMaster control folder of its own)"
  [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
  exit 0
fi

# Installed as the store installs it on muOS: the script apart from the game.
home=$work/home
roms=$work/mnt/card/roms
game=$roms/ports/nyrelstack
mkdir -p "$home" "$work/scripts" "$roms/ports"
cp -a "$work/unzipped/nyrelstack" "$game"
cp -a "$work/unzipped/$script_name" "$work/scripts/"
calls=$work/calls.txt
: > "$calls"

# The program: a stand-in that says how it was started, on both streams.
cat > "$game/bin/nyrel-stack" <<EOF
#!/bin/sh
{
  echo "program=\$0"
  echo "cwd=\$(pwd)"
  echo "save_dir=\${PELLAN_SAVE_DIR-unset}"
  echo "libraries=\${LD_LIBRARY_PATH-unset}"
} > "$work/started.txt"
echo "program: to standard output"
echo "program: to standard error" >&2
echo program >> "$calls"
EOF
chmod 755 "$game/bin/nyrel-stack"

# PortMaster's control folder where the store keeps it under the data home:
# control.txt with the variables and functions the launch scripts use.
control=$home/.local/share/PortMaster
mkdir -p "$control"
cat > "$control/control.txt" <<EOF
directory="${roms#/}"
CFW_NAME=TestOS
DEVICE_ARCH=aarch64
ESUDO=""
ESUDOKILL="-1"
GPTOKEYB="\$ESUDO $control/gptokeyb \$ESUDOKILL"
get_controls() { echo get_controls >> "$calls"; ANALOGSTICKS=2; LOWRES=N; }
pm_platform_helper() { echo "pm_platform_helper \$*" >> "$calls"; }
pm_finish() { echo pm_finish >> "$calls"; }
pm_message() { echo "pm_message \$*" >> "$calls"; }
EOF
echo "echo mod_TestOS >> \"$calls\"" > "$control/mod_TestOS.txt"
cat > "$control/gptokeyb" <<EOF
#!/bin/sh
printf '%s\n' "\$@" > "$work/gptokeyb.txt"
EOF
chmod 755 "$control/gptokeyb"

# From another working directory, with only what a firmware's launcher sets.
( cd / && env -i HOME="$home" PATH=/usr/bin:/bin bash "$work/scripts/$script_name" ) >"$work/out.txt" 2>&1
status=$?
# gptokeyb runs beside the game and tee writes the log behind it.
for _ in $(seq 50); do
  [ -f "$work/gptokeyb.txt" ] && grep -q "to standard error" "$game/log.txt" 2>/dev/null && break
  sleep 0.1
done
check "the launch script ends with 0" [ "$status" = 0 ]
check "control.txt, the mod file, get_controls, the helper, the program, pm_finish, in order" \
  [ "$(tr '\n' '|' < "$calls")" = "mod_TestOS|get_controls|pm_platform_helper $game/bin/nyrel-stack|program|pm_finish|" ]
check "gptokeyb for the exit hotkey of nyrel-stack, with no mapping file" \
  [ "$(tr '\n' ' ' 2>/dev/null < "$work/gptokeyb.txt")" = "-1 nyrel-stack " ]
started() { sed -n "s/^$1=//p" "$work/started.txt" 2>/dev/null; }
check "the packaged program is started from the game folder" [ "$(started program)" = "$game/bin/nyrel-stack" ]
check "in the game folder" [ "$(started cwd)" = "$game" ]
check "with the progress inside the game folder" [ "$(started save_dir)" = "$game/saves" ]
check "through the package's entry, which takes lib/drm/ with no display" \
  [ "$(started libraries)" = "$game/lib/drm" ]
check "the program's output in log.txt in the game folder" \
  grep -qx "program: to standard error" "$game/log.txt"
check "and on the script's own output" grep -qx "program: to standard output" "$work/out.txt"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
