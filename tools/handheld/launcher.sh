#!/bin/sh
# Nyrel Stack for the handheld: starts bin/nyrel-stack with the raylib that
# fits the display the launcher's environment names. With DISPLAY or
# WAYLAND_DISPLAY set, the program's own lib/ (raylib on GLFW, which picks X11
# or Wayland by the same variables); with neither, lib/drm/ (raylib on the
# console's KMS/DRM device). The program's exit status is this script's.
here=$(dirname "$(readlink -f "$0")")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  LD_LIBRARY_PATH="$here/lib/drm${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export LD_LIBRARY_PATH
fi
exec "$here/bin/nyrel-stack" "$@"
