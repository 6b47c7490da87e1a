#!/usr/bin/env bash
# Makes the README's pictures of the viewer: volmarkc on a small sample database under Xvfb with
# the openbox window manager, comparing the newest period with the one a week before, its tree
# opened to a drive and the list showing that drive's entries (docs/viewer.png); then the growth
# map of that drive beside it (docs/growthmap.png). Needs a build (scripts/build.sh) and the
# Debian packages xvfb, openbox, imagemagick and xdotool. QT_SCALE_FACTOR=2 in the environment
# shows them at 200 % (on a screen twice as large).
# Usage: scripts/screenshot.sh [OUTPUT.png [MAP.png]]
#        (default: docs/viewer.png docs/growthmap.png)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROM_BUILD_DIR:-$top/build}
output=${1:-$top/docs/viewer.png}
mapOutput=${2:-$top/docs/growthmap.png}
scale=${QT_SCALE_FACTOR:-1}

for tool in Xvfb openbox xdotool xwininfo import convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done
for program in "$build/dbtool/volmarkdb" "$build/viewer/app/volmarkc"; do
    if [ ! -x "$program" ]; then
        echo "screenshot.sh: $program is missing: build first (scripts/build.sh)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb=
wm=
viewer=
# Ends what the script started and removes its files, whatever their exit statuses say.
cleanup() {
    set +e
    for process in $viewer $wm $xvfb; do
        kill "$process" 2>/dev/null
        wait "$process" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A display nobody uses.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
export DISPLAY=:$display
if [ "$scale" = 2 ]; then
    Xvfb "$DISPLAY" -screen 0 3840x2160x24 -nolisten tcp >/dev/null 2>&1 &
else
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
fi
xvfb=$!
for _ in $(seq 50); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.1
done
# A window manager gives the windows their frames and places them as a desktop would.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1

# The same sample every time: its newest period at a fixed hour.
"$build/dbtool/volmarkdb" sample "$work/volmark.mdb" --nodes 4 --dirs 400 --periods 15 \
    --last "2026-03-02 06:00" >/dev/null

# The viewer's own settings store and program folder (no location file), so that nothing of
# the user's is read or changed and no viewer of theirs is asked to come forward instead.
mkdir -p "$work/config/Kestrom" "$work/program"
cp "$build/viewer/app/volmarkc" "$work/program/"
cat >"$work/config/Kestrom/Kestrom.conf" <<EOF
[Options]
dbFilename=$work/volmark.mdb
CompareWhen=2
[KestromC]
WindowLeft=0
WindowTop=0
WindowWidth=11250
WindowHeight=6000
picResizerLeft=3600
[frmGrowthMap]
WindowLeft=11400
WindowTop=0
WindowWidth=10800
WindowHeight=6000
EOF
# Its temporary files (the socket that keeps it a single instance) go with the folder too.
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$work/program/volmarkc" \
    >/dev/null 2>&1 &
viewer=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Kestrom$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "screenshot.sh: the viewer's window did not appear" >&2
    exit 1
fi
# The start-up is done when the cover has gone: give it time, then open the tree from the
# keyboard: the root, the second computer (a file server), its first drive.
sleep 2
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
# A click in the tree gives it the focus.
xdotool mousemove --window "$window" 8 $((height / 2)) click 1
for key in Home Down Down Right Down Right; do
    xdotool key --window "$window" "$key"
    sleep 0.3
done
xdotool mousemove --window "$window" "$((width - 5))" "$((height - 5))"
sleep 1

mkdir -p "$(dirname "$output")"
import -window "$window" "$work/shot.png"
mkdir -p "$(dirname "$mapOutput")"
convert "$work/shot.png" -strip -define png:compression-level=9 "$output"
echo "Wrote $output ($(stat -c %s "$output") bytes)"

# The growth map of the drive the tree shows (Ctrl+M), beside the main window.
xdotool key --window "$window" ctrl+m
map=
for _ in $(seq 100); do
    map=$(xdotool search --onlyvisible --name '^Growth Map' 2>/dev/null | head -n 1 || true)
    [ -n "$map" ] && break
    sleep 0.1
done
if [ -z "$map" ]; then
    echo "screenshot.sh: the growth map's window did not appear" >&2
    exit 1
fi
sleep 1
import -window "$map" "$work/map.png"
convert "$work/shot.png" "$work/map.png" -background white -gravity north +append -strip \
    -define png:compression-level=9 "$mapOutput"
echo "Wrote $mapOutput ($(stat -c %s "$mapOutput") bytes)"
