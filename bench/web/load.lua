-- wrk's script for the web view's load: each connection asks the overview's and a place's calls
-- in turn (the paths in WEB_PATHS, one per line), and the summary gives the 95th percentile
-- and every kind of error.
local paths = {}
for line in io.lines(os.getenv("WEB_PATHS")) do
    paths[#paths + 1] = line
end
local counter = 0

request = function()
    counter = counter + 1
    return wrk.format("GET", paths[(counter % #paths) + 1])
end

done = function(summary, latency, requests)
    local e = summary.errors
    io.write(string.format(
        "requests %d, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms, errors: connect %d read %d write %d timeout %d status %d\n",
        summary.requests, latency:percentile(50) / 1000, latency:percentile(95) / 1000,
        latency:percentile(99) / 1000, latency.max / 1000, e.connect, e.read, e.write,
        e.timeout, e.status))
end
