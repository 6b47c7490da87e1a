#!/usr/bin/env bash
# The web view's benchmark, on the built volmarkweb serving LOCATION (a year of 100 nodes, say):
#  1. every API call the pages make, each asked ROUNDS times in turn from curl (a fresh
#     connection each) of a server that keeps no answers (--cache-seconds 0): the medians of the
#     time curl waited, of the server's time (its Server-Timing "total") and of the processor
#     time the answer took ("cpu", which other work on the machine does not stretch), in ms;
#  2. the overview's first paint and the moment its numbers show, in headless chromium
#     (tests/web/browser.py paint), median of ROUNDS page loads, from the same server;
#  3. 50 clients at once for SECONDS seconds (wrk, 2 threads, 50 connections, to 127.0.0.1) to a
#     server as started by default (answers kept 30 s), each cycling through the same calls:
#     requests, latency percentiles and every error.
# Not a test: run it and read the figures. Usage: bench/web/bench-web.sh LOCATION [ROUNDS] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KESTROM_BUILD_DIR:-$top/build}
location=${1:?usage: bench-web.sh LOCATION [ROUNDS] [SECONDS]}
rounds=${2:-10}
seconds=${3:-30}

work=$(mktemp -d)
web=
stop() {
    if [ -n "$web" ]; then
        kill "$web" 2>/dev/null || true
        wait "$web" 2>/dev/null || true
        web=
    fi
}
cleanup() {
    set +e
    stop
    rm -rf "$work"
}
trap cleanup EXIT

# Starts volmarkweb with the options given; its address in $url.
serve() {
    stop
    "$build/web/volmarkweb" --listen 127.0.0.1:0 "$@" "$location" >"$work/web.out" 2>&1 &
    web=$!
    url=
    for _ in $(seq 600); do
        url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/web.out" || true)
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || { cat "$work/web.out" >&2; exit 1; }
}
serve --cache-seconds 0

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
echo "API calls, each asked $rounds times (ms, medians): waited, server's time, processor time"
for path in "${paths[@]}"; do
    for _ in $(seq "$rounds"); do
        curl -s -o /dev/null -D - -w 'status %{http_code} %{time_total}\n' "$url$path" |
            tr -d '\r' | grep -iE '^(status|server-timing)' | tr '\n' ' '
        echo
    done | python3 -c 'import re, sys
rows = [line for line in sys.stdin if line.strip()]
def median(values):
    values = sorted(values)
    return values[len(values) // 2]
waited = [float(re.search(r"status \d+ ([\d.]+)", r).group(1)) * 1000 for r in rows]
total = [float(re.search(r"total;dur=([\d.]+)", r).group(1)) for r in rows]
cpu = [float(re.search(r"cpu;dur=([\d.]+)", r).group(1)) for r in rows]
codes = [re.search(r"status (\d+)", r).group(1) for r in rows]
bad = [c for c in codes if c != "200"]
print("  %7.1f %7.1f %7.1f  %s%s" % (median(waited), median(total), median(cpu), sys.argv[1],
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

serve
echo
echo "50 clients at once for $seconds s (wrk -t2 -c50), cycling through the calls above"
WEB_PATHS="$work/paths" wrk -t2 -c50 -d"${seconds}s" --timeout 10s -s "$top/bench/web/load.lua" "$url" |
    tail -n 1
