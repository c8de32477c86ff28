#!/bin/bash
# Nyrel Stack as PortMaster starts it. Finds PortMaster's control folder
# where the firmwares keep it, takes the firmware's settings from its
# control.txt, keeps the progress in the port's own folder and runs the
# package's entry, which picks the raylib for the display (lib/ on X11 or
# Wayland, lib/drm/ on KMS/DRM). gptokeyb runs for the firmware's exit
# hotkey only: the game reads the event devices itself, and a virtual
# keyboard would double every press.

XDG_DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}

if [ -d "/opt/system/Tools/PortMaster/" ]; then
  controlfolder="/opt/system/Tools/PortMaster"
elif [ -d "/opt/tools/PortMaster/" ]; then
  controlfolder="/opt/tools/PortMaster"
elif [ -d "$XDG_DATA_HOME/PortMaster/" ]; then
  controlfolder="$XDG_DATA_HOME/PortMaster"
else
  controlfolder="/roms/ports/PortMaster"
fi

source "$controlfolder/control.txt"
[ -f "$controlfolder/mod_${CFW_NAME}.txt" ] && source "$controlfolder/mod_${CFW_NAME}.txt"
get_controls

# The game folder in the firmware's ports directory, never beside this
# script: on muOS the scripts and the folders live apart.
GAMEDIR="/$directory/ports/nyrelstack"
cd "$GAMEDIR" || exit 1
> "$GAMEDIR/log.txt" && exec > >(tee "$GAMEDIR/log.txt") 2>&1

# The progress stays in the port's folder: it moves with the card and
# outlives a firmware update.
export PELLAN_SAVE_DIR="$GAMEDIR/saves"

$GPTOKEYB "nyrel-stack" &
pm_platform_helper "$GAMEDIR/bin/nyrel-stack"
"$GAMEDIR/nyrel-stack"
pm_finish
