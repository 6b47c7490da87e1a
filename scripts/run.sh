#!/usr/bin/env bash
# The main job: installs what is missing, builds, installs the programs into FOLDER/kestrom,
# creates a database FOLDER/volmark.mdb, points the monitor at it and runs it on this computer.
# Usage: scripts/run.sh [FOLDER]   (default: ~/kestrom-demo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$HOME/kestrom-demo}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
cmake --install "${KESTROM_BUILD_DIR:-$top/build}" --prefix "$folder" >/dev/null
programs="$folder/kestrom"
database="$folder/volmark.mdb"

if [ ! -e "$database" ]; then
    "$programs/volmarkdb" create "$database"
fi
printf '%s\r\n' "$database" > "$programs/dbloc.txt"

echo "Measuring this computer's fixed drives (this reads the whole tree; it may take a while)..."
status=0
"$programs/volmarks" || status=$?
echo
echo "Monitor log ($programs/volmarks.log):"
cat "$programs/volmarks.log" | tr -d '\r'
echo
echo "Recorded in $database:"
sqlite3 -header -column "$database" \
    "SELECT pdate AS Period, Dir AS Node, printf('%.1f', Volmark / 1048576.0) AS 'Size MB'
       FROM Dirs WHERE DirParent = 'R' ORDER BY pdate DESC, Dir LIMIT 10;"
sqlite3 -header -column "$database" \
    "SELECT DiskParent || '\\' || Disk AS Disk, printf('%.1f', DiskSize / 1073741824.0) AS 'Size GB',
            printf('%.1f', DiskFree / 1073741824.0) AS 'Free GB'
       FROM Disks WHERE pdate = (SELECT max(pdate) FROM Disks);"
if [ -x "$programs/volmarkc" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$programs/volmarkc"
fi
exit "$status"
