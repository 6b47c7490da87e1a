#!/usr/bin/env bash
# Makes the README's pictures of the web view: volmarkweb on a small sample database, each page
# (the overview, a node's places, the growth map, the disk that fills soonest) pictured in
# Debian's headless chromium at 1280x800 and at a phone's 390x844, through tests/web/browser.py.
# Needs a build (scripts/build.sh) and the Debian packages chromium and python3-websocket.
# Usage: scripts/screenshot-web.sh [FOLDER]      (default: docs; files web-PAGE[-phone].png)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTROM_BUILD_DIR:-$top/build}
folder=${1:-$top/docs}

for program in "$build/dbtool/volmarkdb" "$build/web/volmarkweb"; do
    if [ ! -x "$program" ]; then
        echo "screenshot-web.sh: $program is missing: build first (scripts/build.sh)" >&2
        exit 1
    fi
done
if [ ! -x /usr/bin/chromium ]; then
    echo "screenshot-web.sh: chromium is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
web=
cleanup() {
    set +e
    if [ -n "$web" ]; then
        kill "$web" 2>/dev/null
        wait "$web" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$build/dbtool/volmarkdb" sample "$work/volmark.mdb" --nodes 6 --dirs 600 --periods 60 \
    --last "2026-11-30 02:00" >/dev/null
"$build/web/volmarkweb" --listen 127.0.0.1:0 "$work/volmark.mdb" >"$work/web.out" 2>&1 &
web=$!
url=
for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/web.out" || true)
    [ -n "$url" ] && break
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "screenshot-web.sh: volmarkweb did not start:" >&2
    cat "$work/web.out" >&2
    exit 1
fi

# A week's change, the node with the most entries, and the disk that fills soonest.
pair="from=2026-11-23+02%3A00&to=2026-11-30+02%3A00"
disk=$(python3 -c 'import json, sys, urllib.parse, urllib.request
with urllib.request.urlopen(sys.argv[1] + "/api/v1/disks") as answer:
    print(urllib.parse.quote(json.load(answer)["disks"][0]["path"]))' "$url")
pages=(
    "overview:/?$pair"
    "place:/place?place=R%5Csample-web01%5C%2F&$pair"
    "map:/map?place=R&$pair"
    "disk:/disk?path=$disk&$pair"
)
mkdir -p "$folder"
for page in "${pages[@]}"; do
    name=${page%%:*}
    path=${page#*:}
    /usr/bin/python3 "$top/tests/web/browser.py" shot "$url" "$path" 1280 800 \
        "$folder/web-$name.png" >/dev/null
    /usr/bin/python3 "$top/tests/web/browser.py" shot "$url" "$path" 390 844 \
        "$folder/web-$name-phone.png" >/dev/null
    echo "$folder/web-$name.png $folder/web-$name-phone.png"
done
