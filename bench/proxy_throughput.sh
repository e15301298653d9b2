#!/usr/bin/env bash
# Forwarding throughput, latency and memory of morvalen-proxy on loopback, next to a
# direct nginx origin, mitmdump and tinyproxy (a forward proxy in C that neither intercepts nor
# records). Prints a table and the ratios with PASS/MISS.
#
#   bench/proxy_throughput.sh            # 16 connections, 10 s per run
#   BENCH_DURATION=5 BENCH_CONNECTIONS=32 bench/proxy_throughput.sh
#   BENCH_STRICT=1 ...                   # exit 1 when a target is missed
#   MORVALEN_PROXY_BIN=build/morvalen-proxy ...  # measure another build instead of a Release one
#   BENCH_RULES_FILE=rules.json ...      # the "rules" runs use this file instead of 100 rules
#                                        # of which none matches the benchmark's requests
#   BENCH_RULE_ROUNDS=5 ...              # pairs of runs without and with the rules (3)
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
DURATION="${BENCH_DURATION:-10}"
CONNECTIONS="${BENCH_CONNECTIONS:-16}"
THREADS=2
BODY_BYTES=100

[[ "$DURATION" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_DURATION must be a positive number of seconds" >&2; exit 2; }
[[ "$CONNECTIONS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_CONNECTIONS must be a positive number" >&2; exit 2; }
# wrk needs at least one connection per thread.
(( CONNECTIONS >= THREADS )) || THREADS=$CONNECTIONS

# --- packages -------------------------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"

# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" nginx wrk mitmproxy tinyproxy procps iproute2 curl python3 coreutils

# --- build ----------------------------------------------------------------------------
# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary proxy-throughput "${MORVALEN_PROXY_BIN:-}"

source "$BENCH_DIR/common.sh"

rss_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# --- origin: nginx --------------------------------------------------------------------
ORIGIN_PORT=$(free_port)
mkdir -p "$TMP/www"
head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x' >"$TMP/www/file"
USER_LINE=""
# As root nginx would switch its worker to "nobody"; keep it the current user.
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"
ORIGIN_URL="http://127.0.0.1:$ORIGIN_PORT/file"

# --- morvalen-proxy -------------------------------------------------------------------
PROXY_PORT=$(free_port)
mkdir -p "$TMP/home-proxy"
HOME="$TMP/home-proxy" XDG_CONFIG_HOME="$TMP/home-proxy/.config" \
  "$PROXY_BIN" --headless --port "$PROXY_PORT" >/dev/null 2>"$TMP/proxy.log" &
PROXY_PID=$!
STARTED_PIDS+=("$PROXY_PID")
wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$TMP/proxy.log"
RSS_IDLE_KIB=$(rss_kib "$PROXY_PID" VmRSS)

# The same proxy with the security filters on (alert mode, no Safe Browsing key). Its feed
# servers point at a closed loopback port: the benchmark never reaches the public feeds.
SECURE_PORT=$(free_port)
mkdir -p "$TMP/home-secure/.config/morvalen-proxy"
NO_FEEDS="http://127.0.0.1:$(free_port)"
cat >"$TMP/home-secure/.config/morvalen-proxy/settings.json" <<EOF
{"threatFeeds.urlhausServer": "$NO_FEEDS", "threatFeeds.phishTankServer": "$NO_FEEDS",
 "threatFeeds.openPhishServer": "$NO_FEEDS", "threatFeeds.safeBrowsingServer": "$NO_FEEDS"}
EOF
HOME="$TMP/home-secure" XDG_CONFIG_HOME="$TMP/home-secure/.config" MORVALEN_SAFE_BROWSING_API_KEY= \
  "$PROXY_BIN" --headless --port "$SECURE_PORT" --security alert >/dev/null 2>"$TMP/secure.log" &
SECURE_PID=$!
STARTED_PIDS+=("$SECURE_PID")
wait_listening "$SECURE_PID" "$SECURE_PORT" "morvalen-proxy --security alert" "$TMP/secure.log"

# The same proxy with a rules file in force: by default 100 rules of every kind, none of which
# matches the benchmark's URL, so every request is matched against all of them and changed by none.
RULES_PORT=$(free_port)
RULES_FILE="${BENCH_RULES_FILE:-$TMP/rules.json}"
if [ -z "${BENCH_RULES_FILE:-}" ]; then
  python3 - "$RULES_FILE" <<'EOF'
import json, sys
kinds = [
    lambda i: {"match": {"url": f"http://app{i}.test/api/*"}, "action": "setHeader", "header": "X-Rule", "value": str(i)},
    lambda i: {"match": {"host": f"cdn{i}.test"}, "action": "removeHeader", "side": "response", "header": "Cache-Control"},
    lambda i: {"match": {"url": f"*/rule{i}/*", "method": "POST"}, "action": "replaceBody", "find": "a", "replace": "b"},
    lambda i: {"match": {"url": f"*/ads{i}/*"}, "action": "block"},
    lambda i: {"match": {"host": f"slow{i}.test"}, "action": "throttle", "latencyMs": 100, "kbps": 64},
]
rules = [dict(kinds[i % len(kinds)](i), name=f"rule {i}") for i in range(100)]
json.dump({"rules": rules}, open(sys.argv[1], "w"), indent=1)
EOF
fi
mkdir -p "$TMP/home-rules"
HOME="$TMP/home-rules" XDG_CONFIG_HOME="$TMP/home-rules/.config" \
  "$PROXY_BIN" --headless --port "$RULES_PORT" --rules "$RULES_FILE" >/dev/null 2>"$TMP/rules.log" &
RULES_PID=$!
STARTED_PIDS+=("$RULES_PID")
wait_listening "$RULES_PID" "$RULES_PORT" "morvalen-proxy --rules" "$TMP/rules.log"

# --- mitmdump -------------------------------------------------------------------------
MITM_PORT=$(free_port)
mkdir -p "$TMP/home-mitm"
HOME="$TMP/home-mitm" mitmdump --listen-host 127.0.0.1 --listen-port "$MITM_PORT" -q \
  --set flow_detail=0 --set termlog_verbosity=error >/dev/null 2>"$TMP/mitm.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$MITM_PORT" mitmdump "$TMP/mitm.log"

# --- tinyproxy ------------------------------------------------------------------------
TINY_PORT=$(free_port)
cat >"$TMP/tinyproxy.conf" <<EOF
Port $TINY_PORT
Listen 127.0.0.1
Timeout 600
MaxClients 1024
LogLevel Critical
LogFile "$TMP/tinyproxy.log"
PidFile "$TMP/tinyproxy.pid"
Allow 127.0.0.1
DisableViaHeader Yes
EOF
tinyproxy -d -c "$TMP/tinyproxy.conf" >/dev/null 2>"$TMP/tinyproxy-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$TINY_PORT" tinyproxy "$TMP/tinyproxy-stderr.log"

# --- checks before load ---------------------------------------------------------------
check_forward() {
  local name=$1 proxy=$2 body
  if ! body=$(curl -sS --fail --max-time 10 -x "$proxy" "$ORIGIN_URL"); then
    echo "$name does not forward $ORIGIN_URL; log:" >&2; tail -n 20 "$3" >&2 || true; exit 1
  fi
  [ "${#body}" -eq "$BODY_BYTES" ] || { echo "$name returned ${#body} bytes, expected $BODY_BYTES" >&2; exit 1; }
}
check_forward morvalen-proxy "http://127.0.0.1:$PROXY_PORT" "$TMP/proxy.log"
check_forward mitmdump "http://127.0.0.1:$MITM_PORT" "$TMP/mitm.log"
check_forward tinyproxy "http://127.0.0.1:$TINY_PORT" "$TMP/tinyproxy-stderr.log"
check_forward "morvalen-proxy --security alert" "http://127.0.0.1:$SECURE_PORT" "$TMP/secure.log"
check_forward "morvalen-proxy --rules" "http://127.0.0.1:$RULES_PORT" "$TMP/rules.log"

# Confirms on the wire that the Lua script makes wrk send absolute-form targets: a one-shot
# listener records the first request line wrk sends it.
CAPTURE_PORT=$(free_port)
python3 - "$CAPTURE_PORT" "$TMP/request-line" <<'EOF' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
server.settimeout(20)
# wrk opens and closes a probe connection before it sends anything; skip empty ones.
while True:
    conn, _ = server.accept()
    conn.settimeout(10)
    data = b""
    while b"\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    if data:
        break
    conn.close()
open(sys.argv[2], "w").write(data.split(b"\r\n", 1)[0].decode("latin-1"))
conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
conn.close()
EOF
CAPTURE_PID=$!
STARTED_PIDS+=("$CAPTURE_PID")
wait_listening "$CAPTURE_PID" "$CAPTURE_PORT" "request-line listener" /dev/null
BENCH_ABSOLUTE_URL="$ORIGIN_URL" timeout 20 wrk -t1 -c1 -d1s -s "$BENCH_DIR/wrk_report.lua" \
  "http://127.0.0.1:$CAPTURE_PORT/" >/dev/null 2>&1 || true
stop_pid "$CAPTURE_PID"
REQUEST_LINE=$(cat "$TMP/request-line" 2>/dev/null || true)
if [ "$REQUEST_LINE" != "GET $ORIGIN_URL HTTP/1.1" ]; then
  echo "wrk did not send an absolute-form request (saw: '$REQUEST_LINE')" >&2; exit 1
fi

# --- load -----------------------------------------------------------------------------
# run_wrk NAME THREADS CONNECTIONS URL [ABSOLUTE_URL] [wrk args...]; stores WRK_RESULT fields.
declare -A RPS P50 P99 ERRS CONN_PER_REQ
origin_accepts() { curl -sS --max-time 5 "http://127.0.0.1:$ORIGIN_PORT/status" | awk 'NR == 3 { print $1 }'; }
run_wrk() {
  local name=$1 threads=$2 conns=$3 url=$4 absolute=$5; shift 5
  local out line accepts_before
  echo "  $name ..." >&2
  accepts_before=$(origin_accepts)
  out=$(BENCH_ABSOLUTE_URL="$absolute" timeout $((DURATION + 60)) \
    wrk -t"$threads" -c"$conns" -d"${DURATION}s" --timeout 5s -s "$BENCH_DIR/wrk_report.lua" "$@" "$url" 2>&1) || {
    echo "wrk failed for $name:" >&2; echo "$out" >&2; exit 1; }
  line=$(grep '^WRK_RESULT ' <<<"$out") || { echo "no result from wrk for $name:" >&2; echo "$out" >&2; exit 1; }
  local -A f=()
  local kv
  for kv in ${line#WRK_RESULT }; do f[${kv%%=*}]=${kv#*=}; done
  RPS[$name]=${f[rps]}
  P50[$name]=$(awk -v u="${f[p50_us]}" 'BEGIN { printf "%.3f", u / 1000 }')
  P99[$name]=$(awk -v u="${f[p99_us]}" 'BEGIN { printf "%.3f", u / 1000 }')
  ERRS[$name]=$((f[connect] + f[read] + f[write] + f[status] + f[timeout]))
  # The status request itself is one accepted connection.
  CONN_PER_REQ[$name]=$(awk -v a="$accepts_before" -v b="$(origin_accepts)" -v r="${f[requests]}" \
    'BEGIN { if (r > 0) printf "%.3f", (b - a - 1) / r; else print "-" }')
}

echo "Origin nginx 127.0.0.1:$ORIGIN_PORT (1 worker, ${BODY_BYTES}-byte body), morvalen-proxy :$PROXY_PORT, mitmdump :$MITM_PORT" >&2
echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s per run; $(nproc) CPUs" >&2
run_wrk direct-close "$THREADS" "$CONNECTIONS" "$ORIGIN_URL" "" -H "Connection: close"
run_wrk proxy "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$PROXY_PORT/" "$ORIGIN_URL"
run_wrk proxy-security "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$SECURE_PORT/" "$ORIGIN_URL"
# The rules file against no rules, side by side: BENCH_RULE_ROUNDS (3) alternating pairs, so that
# the machine's drift over the run weighs on both alike.
RULE_ROUNDS="${BENCH_RULE_ROUNDS:-3}"
for ((round = 1; round <= RULE_ROUNDS; round++)); do
  run_wrk "plain-$round" "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$PROXY_PORT/" "$ORIGIN_URL"
  run_wrk "rules-$round" "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$RULES_PORT/" "$ORIGIN_URL"
done
sum_rps() {
  local prefix=$1 round total=0
  for ((round = 1; round <= RULE_ROUNDS; round++)); do
    total=$(awk -v a="$total" -v b="${RPS[$prefix-$round]}" 'BEGIN { printf "%.1f", a + b }')
  done
  echo "$total"
}
PLAIN_SUM=$(sum_rps plain)
RULES_SUM=$(sum_rps rules)
run_wrk mitmdump "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$MITM_PORT/" "$ORIGIN_URL"
run_wrk tinyproxy "$THREADS" "$CONNECTIONS" "http://127.0.0.1:$TINY_PORT/" "$ORIGIN_URL"
run_wrk direct-1c 1 1 "$ORIGIN_URL" ""
run_wrk proxy-1c 1 1 "http://127.0.0.1:$PROXY_PORT/" "$ORIGIN_URL"

RSS_AFTER_KIB=$(rss_kib "$PROXY_PID" VmRSS)
RSS_PEAK_KIB=$(rss_kib "$PROXY_PID" VmHWM)
kill -0 "$PROXY_PID" 2>/dev/null || { echo "morvalen-proxy died under load; log:" >&2; tail -n 20 "$TMP/proxy.log" >&2; exit 1; }

# --- report ---------------------------------------------------------------------------
echo
printf '%-42s %12s %10s %10s %8s %14s\n' "run" "requests/s" "p50 ms" "p99 ms" "errors" "origin conn/req"
row() {
  printf '%-42s %12s %10s %10s %8s %14s\n' "$1" "${RPS[$2]}" "${P50[$2]}" "${P99[$2]}" "${ERRS[$2]}" "${CONN_PER_REQ[$2]}"
}
row "direct nginx, Connection: close (${CONNECTIONS}c)" direct-close
row "via morvalen-proxy (${CONNECTIONS}c)" proxy
row "via morvalen-proxy, security on (${CONNECTIONS}c)" proxy-security
for ((round = 1; round <= RULE_ROUNDS; round++)); do
  row "  round $round: no rules (${CONNECTIONS}c)" "plain-$round"
  row "  round $round: rules file (${CONNECTIONS}c)" "rules-$round"
done
row "via mitmdump (${CONNECTIONS}c)" mitmdump
row "via tinyproxy (${CONNECTIONS}c)" tinyproxy
row "direct nginx, keep-alive (1c)" direct-1c
row "via morvalen-proxy (1c)" proxy-1c
echo
printf 'morvalen-proxy RSS: idle %.1f MiB, after load %.1f MiB, peak (VmHWM) %.1f MiB\n' \
  "$(awk -v k="$RSS_IDLE_KIB" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$RSS_AFTER_KIB" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$RSS_PEAK_KIB" 'BEGIN { print k / 1024 }')"
echo

MISSES=0
# verdict LABEL VALUE OP TARGET UNIT
verdict() {
  local ok
  ok=$(awk -v v="$2" -v t="$4" -v op="$3" 'BEGIN { print ((op == ">=") ? (v >= t) : (v <= t)) }')
  local mark=PASS
  [ "$ok" = 1 ] || { mark=MISS; MISSES=$((MISSES + 1)); }
  printf '%-44s %10s %-6s (target %s %s %s)  %s\n' "$1" "$2" "$5" "$3" "$4" "$5" "$mark"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

verdict "throughput proxy / mitmdump" "$(ratio "${RPS[proxy]}" "${RPS[mitmdump]}")" ">=" 25 "x"
verdict "throughput proxy / tinyproxy" "$(ratio "${RPS[proxy]}" "${RPS[tinyproxy]}")" ">=" 3 "x"
verdict "throughput proxy / direct (Connection: close)" "$(ratio "${RPS[proxy]}" "${RPS[direct-close]}")" ">=" 1.0 "x"
verdict "throughput security on / off" "$(ratio "${RPS[proxy-security]}" "${RPS[proxy]}")" ">=" 0.8 "x"
verdict "throughput rules file / no rules (rounds)" "$(ratio "$RULES_SUM" "$PLAIN_SUM")" ">=" 0.95 "x"
verdict "added p50 latency at 1 connection" \
  "$(awk -v a="${P50[proxy-1c]}" -v b="${P50[direct-1c]}" 'BEGIN { printf "%.3f", a - b }')" "<=" 0.3 "ms"
verdict "proxy RSS idle" "$(awk -v k="$RSS_IDLE_KIB" 'BEGIN { printf "%.1f", k / 1024 }')" "<=" 30 "MiB"
verdict "proxy RSS peak under load" "$(awk -v k="$RSS_PEAK_KIB" 'BEGIN { printf "%.1f", k / 1024 }')" "<=" 100 "MiB"

for name in proxy proxy-security mitmdump tinyproxy proxy-1c; do
  [ "${ERRS[$name]}" -eq 0 ] || echo "note: $name run had ${ERRS[$name]} errors (connect/read/write/non-2xx/timeout)"
done

if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
