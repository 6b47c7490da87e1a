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
log="$programs/volmarks.log"

if [ ! -e "$database" ]; then
    "$programs/volmarkdb" create "$database"
fi
printf '%s\r\n' "$database" > "$programs/dbloc.txt"

# Prints its input without CRs, every line wider than $1 characters elided in the middle (no
# limit when $1 is 0), and of a long input only the first and the last lines.
shorten() {
    local width=$1 LC_ALL=C.UTF-8 line keep edge=20
    local -a lines=()
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%$'\r'}
        if ((width > 1 && ${#line} > width)); then
            keep=$(((width - 1) / 2))
            line="${line:0:keep}…${line:${#line}-(width - 1 - keep)}"
        fi
        lines+=("$line")
    done
    local count=${#lines[@]}
    if ((count > 2 * edge + 1)); then
        printf '%s\n' "${lines[@]:0:edge}"
        echo "    ... $((count - 2 * edge)) more lines ..."
        printf '%s\n' "${lines[@]:count-edge}"
    elif ((count > 0)); then
        printf '%s\n' "${lines[@]}"
    fi
}
width=${COLUMNS:-0}
if [ -t 1 ]; then
    width=$(tput cols 2>/dev/null || echo "$width")
fi

echo "Measuring this computer's fixed drives (this reads the whole tree; it may take a while)..."
status=0
"$programs/volmarks" || status=$?
echo
echo "Monitor log ($log):"
shorten "$width" <"$log"
echo
echo "Recorded in $database:"
sqlite3 -header -column "$database" \
    "SELECT pdate AS Period, Dir AS Node, printf('%.1f', Volmark / 1048576.0) AS 'Size MB'
       FROM Dirs WHERE DirParent = 'R' ORDER BY pdate DESC, Dir LIMIT 10;"
echo
# A drive's row names its node as R\node; the total of its files is the drive's own Dirs row.
sqlite3 -header -column "$database" \
    "SELECT substr(k.DiskParent, 3) AS Node, k.Disk AS Drive,
            printf('%.1f', k.DiskSize / 1073741824.0) AS 'Size GB',
            printf('%.1f', k.DiskFree / 1073741824.0) AS 'Free GB',
            printf('%.1f', d.Volmark / 1073741824.0) AS 'Files GB'
       FROM Disks k LEFT JOIN Dirs d
         ON d.pdate = k.pdate AND d.DirParent = k.DiskParent AND d.Dir = k.Disk
      WHERE k.pdate = (SELECT max(pdate) FROM Disks)
      ORDER BY Node, Drive;"

# Each directory the monitor could not read has one plain line in the log; it counted as empty.
unread=$(tr -d '\r' <"$log" | grep -c ' could not read .*; counted as empty$' || true)
echo
if [ "$unread" -eq 0 ]; then
    echo "Places that could not be read: none."
else
    echo "Places that could not be read (each counted as empty; the log's \"could not read\""
    echo "lines name them): $unread"
fi
# The folder as a shell word, for the commands below to be pasted as they are.
here=$(printf '%q' "$programs")
echo
echo "What next:"
echo "  Point this computer at another database or change its depth (a dialog):"
echo "      $here/volmark"
echo "  Measure every night with systemd (as root, with root's settings in"
echo "  /root/.config/Kestrom/Kestrom.conf):"
echo "      sudo ln -s $here/systemd/kestrom-monitor.{service,timer} /etc/systemd/system/"
echo "      sudo systemctl daemon-reload && sudo systemctl enable --now kestrom-monitor.timer"
echo "  Measure again now: $here/volmarks"
echo "  The log of the monitor's latest run: $log"
if [ -x "$programs/volmarkweb" ]; then
    echo "  The history in a browser (then open the address it prints, http://127.0.0.1:8470/):"
    echo "      $here/volmarkweb $(printf '%q' "$database")"
fi
if [ -x "$programs/volmarkc" ]; then
    echo "  Compare the periods in the viewer: $here/volmarkc"
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "$programs/volmarkc"
    fi
else
    echo "  The viewer (volmarkc) is not built yet; once it is, this script opens it."
fi
exit "$status"
