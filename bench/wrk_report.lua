-- With BENCH_ABSOLUTE_URL set, every request uses that absolute-form target (as a client
-- talking to a forward proxy does) and a Host header naming the origin.
-- At the end prints one line that proxy_throughput.sh parses.
local target = os.getenv("BENCH_ABSOLUTE_URL")
if target ~= nil and target ~= "" then
    wrk.path = target
    wrk.headers["Host"] = target:match("^%a+://([^/]+)")
end

function done(summary, latency, requests)
    local seconds = summary.duration / 1e6
    local e = summary.errors
    io.write(string.format(
        "WRK_RESULT requests=%d rps=%.1f p50_us=%d p99_us=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
        summary.requests, summary.requests / seconds,
        latency:percentile(50), latency:percentile(99),
        e.connect, e.read, e.write, e.status, e.timeout))
end
