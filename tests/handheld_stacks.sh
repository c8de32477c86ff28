#!/usr/bin/env bash
# The handheld package on the stacks that need no X server with GLX, run
# through its launcher under qemu-aarch64 in Debian 11's arm64 userland:
#
#   tests/handheld_stacks.sh <unpacked package directory>
#
# - the route: the launcher starts the program with raylib on KMS/DRM when
#   neither DISPLAY nor WAYLAND_DISPLAY is set, with raylib on GLFW
#   otherwise; and with no display server and no DRM device the program
#   ends at once with status 1 and exactly the message for a display that
#   cannot be opened, whatever the route;
# - Wayland: on a headless sway (pixman renderer), run as an unprivileged
#   user with its own XDG_RUNTIME_DIR, with no X server and no X library in
#   the userland, the program shows Home, writes nothing on stderr and ends
#   with 0 when the compositor closes its window.
#
# The Wayland part needs root (it adds and removes a user) and is skipped
# without it; everything the script starts, adds or copies is removed on the
# way out. NYREL_AARCH64 names the prefix of
# tools/handheld/aarch64_deps.sh. Exits non-zero on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(readlink -f "${1:?usage: $0 <unpacked package directory>}")
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
[ -x "$package/nyrel-stack" ] && [ -f "$package/bin/nyrel-stack" ] || { echo "no package in $package" >&2; exit 1; }

failures=0
check() { # description command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# A work directory beside the sysroot, so that userlands can be hard-linked
# copies of it; readable by the test user.
work=$(mktemp -d "$prefix/stacks-XXXXXX")
chmod 755 "$work"
user=""
compositor=""
# The compositor is asked to end, then killed if it has not within 2 s; every
# process left to the test user goes with it, or the user could not be removed.
cleanup() {
  if [ -n "$compositor" ]; then
    kill "$compositor" 2>/dev/null
    for _ in $(seq 20); do kill -0 "$compositor" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$compositor" 2>/dev/null
    wait "$compositor" 2>/dev/null
  fi
  if [ -n "$user" ]; then
    pkill -KILL -u "$user" 2>/dev/null
    for _ in $(seq 20); do pgrep -u "$user" >/dev/null 2>&1 || break; sleep 0.1; done
    userdel "$user" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The package, with its program behind a stand-in that runs it under qemu
# (this machine cannot start an aarch64 file by itself); the launcher and
# the libraries are the package's own.
cp -a "$package" "$work/package"
mv "$work/package/bin/nyrel-stack" "$work/package/bin/nyrel-stack.aarch64"
cat > "$work/package/bin/nyrel-stack" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "\${NYREL_AARCH64_USERLAND:?}" "\$(dirname "\$0")/nyrel-stack.aarch64" "\$@"
EOF
chmod 755 "$work/package/bin/nyrel-stack"
launcher=$work/package/nyrel-stack

# Debian 11's userland, and a copy of it without any X library: no Xlib and
# none of its extensions, no GLX, no desktop GL. (Mesa's EGL keeps the XCB
# libraries it links; no X client library of the program's is among them.)
debian11=$prefix/sysroot
nox=$work/userland-nox
cp -al "$debian11" "$nox"
find "$nox" \( -name 'libX11.so*' -o -name 'libXext.so*' -o -name 'libXrandr.so*' -o -name 'libXinerama.so*' \
  -o -name 'libXcursor.so*' -o -name 'libXi.so*' -o -name 'libXrender.so*' -o -name 'libXfixes.so*' \
  -o -name 'libGLX*' -o -name 'libGL.so*' -o -name 'libOpenGL.so*' \) -delete
check "the userland without X has no libX11" [ -z "$(find "$nox" -name 'libX11.so*' -print -quit)" ]

# --- The route, and the message when there is nothing to open ------------

# run <stderr file> <stdout file> <environment...>: the launcher with only
# this environment; prints its exit status.
run() {
  local err=$1 out=$2; shift 2
  env -i HOME="$work" PATH=/usr/bin:/bin NYREL_AARCH64_USERLAND="$debian11" "$@" "$launcher" >"$out" 2>"$err"
  echo $?
}
message='Error: "could not open the display"'
if [ -e /dev/dri ]; then
  echo "skipped: the route without a display (this machine has /dev/dri)"
else
  mkdir -p "$work/runtime"
  # environment | library directory raylib must come from
  routes=(
    "|lib/drm"
    "DISPLAY=:97|lib"
    "WAYLAND_DISPLAY=nyrel-none XDG_RUNTIME_DIR=$work/runtime|lib"
    "DISPLAY=:97 WAYLAND_DISPLAY=nyrel-none XDG_RUNTIME_DIR=$work/runtime|lib"
  )
  for entry in "${routes[@]}"; do
    IFS='|' read -r environment want <<<"$entry"
    # shellcheck disable=SC2086
    status=$(run "$work/err.txt" "$work/out.txt" $environment)
    check "[${environment:-no display}] exit status 1" [ "$status" = 1 ]
    check "[${environment:-no display}] exactly the message on stderr" [ "$(cat "$work/err.txt")" = "$message" ]
    # The dynamic loader of the emulated program tells which raylib it took.
    # shellcheck disable=SC2086
    run "$work/debug.txt" "$work/out.txt" $environment LD_DEBUG=libs >/dev/null
    loaded=$(sed -n 's/.*calling init: \(.*libraylib\.so\.600\)$/\1/p' "$work/debug.txt" | head -n 1)
    check "[${environment:-no display}] raylib from $want/" \
      [ "$(readlink -m "${loaded:-none}")" = "$work/package/$want/libraylib.so.600" ]
  done
fi

# --- Wayland: headless sway, an unprivileged user, no X at all ------------

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: Wayland on a headless sway (it adds a user: needs root)"
  [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
  exit 0
fi
user=nyrel-wl-$$
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || { user=""; exit 1; }
runtime=$work/xdg-runtime
home=$work/home
mkdir -p "$runtime" "$home"
chown "$user" "$runtime" "$home"
chmod 700 "$runtime"
as_user() { setpriv --reuid="$user" --regid="$user" --init-groups -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" "$@"; }
printf 'output HEADLESS-1 mode 640x480\n' > "$work/sway.conf"
chmod 644 "$work/sway.conf"
as_user WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$work/sway.conf" \
  >"$work/sway.log" 2>&1 &
compositor=$!
socket=""
for _ in $(seq 100); do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' 2>/dev/null | head -n 1)
  ipc=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*' -print 2>/dev/null | head -n 1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  sleep 0.1
done
if [ -z "$socket" ] || [ -z "${ipc:-}" ]; then
  echo "FAILED: sway did not start"; cat "$work/sway.log"; exit 1
fi

as_user WAYLAND_DISPLAY="$socket" NYREL_AARCH64_USERLAND="$nox" LIBGL_ALWAYS_SOFTWARE=1 \
  PELLAN_SAVE_DIR="$home" PELLAN_LANG=en_US.UTF-8 "$launcher" >"$work/game.out" 2>"$work/game.err" &
game=$!
sway_tree() { as_user SWAYSOCK="$ipc" swaymsg -t get_tree 2>/dev/null; }
shown=0
for _ in $(seq 1200); do
  kill -0 "$game" 2>/dev/null || break
  if sway_tree | grep -q '"name": "Nyrel Stack"'; then shown=1; break; fi
  sleep 0.1
done
check "the game's window is on the compositor" [ "$shown" = 1 ]

# Home has drawn once the top rule's glow colour is on the output.
home_drawn=0
for _ in $(seq 120); do
  [ "$shown" = 1 ] || break
  as_user WAYLAND_DISPLAY="$socket" grim -t ppm "$home/shot.ppm" 2>/dev/null || true
  if [ -f "$home/shot.ppm" ] && convert "$home/shot.ppm" -unique-colors txt:- 2>/dev/null | grep -qi '#CCF980'; then
    home_drawn=1; break
  fi
  sleep 1
done
check "Home is drawn on the Wayland output" [ "$home_drawn" = 1 ]

as_user SWAYSOCK="$ipc" swaymsg '[title="Nyrel Stack"] kill' >/dev/null 2>&1
status=""
for _ in $(seq 600); do
  if ! kill -0 "$game" 2>/dev/null; then wait "$game"; status=$?; break; fi
  sleep 0.1
done
[ -n "$status" ] || { kill "$game" 2>/dev/null; wait "$game" 2>/dev/null; }
check "the game ends with 0 when its window is closed" [ "${status:-none}" = 0 ]
check "nothing on stderr on Wayland" [ ! -s "$work/game.err" ]
[ -s "$work/game.err" ] && sed 's/^/  stderr: /' "$work/game.err"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
