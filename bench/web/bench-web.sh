#!/usr/bin/env bash
# The web view's benchmark, on the built volmarkweb serving LOCATION (a year of 100 nodes, say):
#  1. every API call the pages make, each asked ROUNDS times in turn from curl (a fresh
#     connection each): median and largest time, in ms;
#  2. the overview's first paint and the moment its numbers show, in headless chromium
#     (tests/web/browser.py paint), median of ROUNDS page loads;
#  3. 50 clients at once for SECONDS seconds (wrk, 2 threads, 50 connections, to 127.0.0.1), each
#     cycling through the same calls: requests, latency percentiles and every error.
# Not a test: run it and read the figures. Usage: bench/web/bench-web.sh LOCATION [ROUNDS] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KESTROM_BUILD_DIR:-$top/build}
location=${1:?usage: bench-web.sh LOCATION [ROUNDS] [SECONDS]}
rounds=${2:-10}
seconds=${3:-30}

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

"$build/web/volmarkweb" --listen 127.0.0.1:0 "$location" >"$work/web.out" 2>&1 &
web=$!
url=
for _ in $(seq 600); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/web.out" || true)
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/web.out" >&2; exit 1; }

# The calls of the overview, a node's page, a drive's page, its growth map and the fullest disk.
read -r node drive disk < <(python3 -c 'import json, sys, urllib.request
def get(path):
    with urllib.request.urlopen(sys.argv[1] + path) as answer:
        return json.load(answer)
nodes = get("/api/v1/children?place=R")["children"]
node = max(nodes, key=lambda c: c["to"] or 0)["path"]
drives = get("/api/v1/children?" + __import__("urllib.parse").parse.urlencode({"place": node}))["children"]
drive = max(drives, key=lambda c: c["to"] or 0)["path"]
disk = get("/api/v1/disks")["disks"][0]["path"]
print(node, drive, disk)' "$url")
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
paths=(
    "/api/v1/periods"
    "/api/v1/history?place=R"
    "/api/v1/disks"
    "/api/v1/growers"
    "/api/v1/children?place=R"
    "/api/v1/children?place=$(enc "$node")"
    "/api/v1/children?place=$(enc "$drive")"
    "/api/v1/history?place=$(enc "$drive")"
    "/api/v1/growthmap?place=R"
    "/api/v1/growthmap?place=$(enc "$drive")"
    "/api/v1/disk?path=$(enc "$disk")"
)
printf '%s\n' "${paths[@]}" >"$work/paths"

echo "volmarkweb on $location ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "API calls, each asked $rounds times (ms): median, largest"
for path in "${paths[@]}"; do
    times=()
    for _ in $(seq "$rounds"); do
        times+=("$(curl -s -o /dev/null -w '%{http_code} %{time_total}' "$url$path")")
    done
    printf '%s\n' "${times[@]}" | python3 -c 'import sys
rows = [line.split() for line in sys.stdin]
bad = [r[0] for r in rows if r[0] != "200"]
ms = sorted(float(r[1]) * 1000 for r in rows)
print("  %7.1f %7.1f  %s%s" % (ms[len(ms) // 2], ms[-1], sys.argv[1],
      "  (status " + ",".join(bad) + ")" if bad else ""))' "$path"
done

echo
echo "The overview in headless chromium, $rounds loads (ms): median of each"
for _ in $(seq "$rounds"); do
    /usr/bin/python3 "$top/tests/web/browser.py" paint "$url"
done | python3 -c 'import json, sys
runs = [json.loads(line) for line in sys.stdin if line.startswith("{")]
for key in ("firstContentfulPaint", "loaded", "numbersShown"):
    values = sorted(r[key] for r in runs if r.get(key) is not None)
    print("  %-22s %7.1f  (of %d)" % (key, values[len(values) // 2], len(values)))'

echo
echo "50 clients at once for $seconds s (wrk -t2 -c50), cycling through the calls above"
WEB_PATHS="$work/paths" wrk -t2 -c50 -d"${seconds}s" --timeout 10s -s "$top/bench/web/load.lua" "$url" |
    tail -n 1
