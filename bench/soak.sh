#!/usr/bin/env bash
# A bounded soak of the headless proxy on loopback, with the security monitor on
# (--security alert): keep-alive load from several python and curl clients, HTTPS tunnels with
# the proxy's root as CA, 10 MB uploads and downloads, slow and vanishing clients, and posts
# carrying fake secrets, against origins this script starts (bench/soak_origin.py, plain and
# TLS). The proxy's resident memory is sampled every 10 s. At the end it prints the requests
# sent, the exchanges stored (a `search` count), the RSS slope after the warm-up, the database's
# size, and the time and exit status of the SIGTERM stop.
#
#   bench/soak.sh                                   # 20 minutes
#   DURATION=180 bench/soak.sh                      # 3 minutes
#   SOAK_WARMUP=60 ...                              # seconds left out of the RSS slope (120)
#   SOAK_LARGE_EVERY=30 ...                         # seconds between 10 MB uploads/downloads
#   SOAK_PROXY_BIN=build/morvalen-proxy ...         # an existing binary instead of a Release
#                                                   # build in build-bench/
#   SOAK_SECURITY=off ...                           # the monitor's mode (alert), to tell its
#                                                   # share of the memory apart
#
# Nothing leaves the machine: the threat feeds are pointed at the local origin (which answers
# 404), no Safe Browsing key is set, and the proxy's data folder is a temporary home.
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
DURATION="${DURATION:-1200}"
WARMUP="${SOAK_WARMUP:-120}"
LARGE_EVERY="${SOAK_LARGE_EVERY:-30}"
SECURITY="${SOAK_SECURITY:-alert}"
[[ "$SECURITY" =~ ^(off|alert|block)$ ]] || { echo "SOAK_SECURITY must be off, alert or block" >&2; exit 2; }
SAMPLE_EVERY=10
for var in DURATION WARMUP LARGE_EVERY; do
  [[ "${!var}" =~ ^[0-9]+$ ]] || { echo "$var must be a number of seconds" >&2; exit 2; }
done
[ "$DURATION" -gt 0 ] || { echo "DURATION must be above 0" >&2; exit 2; }
# Proxy settings from the environment (NO_PROXY especially) would bypass -x for localhost.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# --- packages and the binary ----------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
if [ -n "${SOAK_PROXY_BIN:-}" ]; then
  ensure_packages openssl procps iproute2 curl python3 coreutils
else
  ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" openssl procps iproute2 curl python3 coreutils
fi
# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary soak "${SOAK_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-soak
# shellcheck source=common.sh
source "$BENCH_DIR/common.sh"
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
LOAD_START=$(loadavg)

# --- origins --------------------------------------------------------------------------
make_origin_pki
ORIGIN_PORT=$(free_port)
TLS_PORT=$(free_port)
python3 "$BENCH_DIR/soak_origin.py" "$ORIGIN_PORT" "$TLS_PORT" "$PKI/origin-cert.pem" \
  "$PKI/origin-key.pem" >"$TMP/origin.log" 2>&1 &
ORIGIN_PID=$!
STARTED_PIDS+=("$ORIGIN_PID")
wait_listening "$ORIGIN_PID" "$ORIGIN_PORT" "origin" "$TMP/origin.log"
wait_listening "$ORIGIN_PID" "$TLS_PORT" "TLS origin" "$TMP/origin.log"
ORIGIN="http://127.0.0.1:$ORIGIN_PORT"
TLS_ORIGIN="https://localhost:$TLS_PORT"

# --- the proxy ------------------------------------------------------------------------
PROXY_PORT=$(free_port)
PROXY="http://127.0.0.1:$PROXY_PORT"
PROXY_HOME="$TMP/home"
mkdir -p "$PROXY_HOME" "$TMP/config/morvalen-proxy"
cat >"$TMP/config/morvalen-proxy/settings.json" <<EOF
{"threatFeeds.urlhausServer": "$ORIGIN", "threatFeeds.phishTankServer": "$ORIGIN",
 "threatFeeds.openPhishServer": "$ORIGIN", "threatFeeds.safeBrowsingServer": "$ORIGIN"}
EOF
# SSL_CERT_FILE: the proxy verifies the TLS origin against the test CA.
HOME="$PROXY_HOME" XDG_CONFIG_HOME="$TMP/config" SSL_CERT_FILE="$TEST_CA" \
  DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$PROXY_BIN" --headless --port "$PROXY_PORT" --security "$SECURITY" >"$TMP/proxy.out" 2>"$TMP/proxy.err" &
PROXY_PID=$!
STARTED_PIDS+=("$PROXY_PID")
wait_listening "$PROXY_PID" "$PROXY_PORT" "morvalen-proxy" "$TMP/proxy.err"
ROOT_CA="$PROXY_HOME/.morvalen-proxy/ca-cert.pem"
wait_file "$PROXY_PID" "$ROOT_CA" "morvalen-proxy" "$TMP/proxy.err"
echo "Soaking for $DURATION s (proxy pid $PROXY_PID, load $LOAD_START) ..." >&2

# --- load -----------------------------------------------------------------------------
COUNTS="$TMP/counts"
mkdir -p "$COUNTS"
END=$((SECONDS + DURATION))
GENERATORS=()

# Python clients print "SENT ANSWERED" when their time is up.
for i in 1 2 3; do
  python3 "$BENCH_DIR/soak_client.py" keepalive "$PROXY_PORT" "$ORIGIN" "$DURATION" >"$COUNTS/keepalive-$i.py" &
  GENERATORS+=($!)
done
python3 "$BENCH_DIR/soak_client.py" secrets "$PROXY_PORT" "$ORIGIN" "$DURATION" >"$COUNTS/secrets.py" &
GENERATORS+=($!)
python3 "$BENCH_DIR/soak_client.py" vanishing "$PROXY_PORT" "$ORIGIN" "$DURATION" >"$COUNTS/vanishing.py" &
GENERATORS+=($!)

# curl loops append "<status> <curl exit code>" per request to their .codes file: "000" is no
# answer, and a transfer given up half way (the slow reader) has a 200 but not exit code 0.
many_urls() {  # BASE COUNT: "URL -o /dev/null" pairs, fetched on one kept connection
  local i
  for ((i = 1; i <= $2; i++)); do printf '%s\n' "$1/small/curl-$i" -o /dev/null; done
}
mapfile -t PLAIN_ARGS < <(many_urls "$ORIGIN" 50)
mapfile -t TLS_ARGS < <(many_urls "$TLS_ORIGIN" 20)
head -c $((7500 * 1024)) /dev/urandom | base64 -w 0 >"$TMP/upload-10mb.txt"  # 10 MB of text

curl_loop() {  # NAME PAUSE CURL-ARGUMENTS...
  local name=$1 pause=$2
  shift 2
  while ((SECONDS < END)); do
    curl -s --max-time 60 -x "$PROXY" -w '%{http_code} %{exitcode}\n' "$@" >>"$COUNTS/$name.codes" 2>/dev/null || true
    [ "$pause" = 0 ] || sleep "$pause"
  done
}
curl_loop plain 0 "${PLAIN_ARGS[@]}" &
GENERATORS+=($!)
curl_loop tunnels 0 --cacert "$ROOT_CA" "${TLS_ARGS[@]}" &
GENERATORS+=($!)
curl_loop upload "$LARGE_EVERY" -o /dev/null --data-binary "@$TMP/upload-10mb.txt" "$ORIGIN/upload/large" &
GENERATORS+=($!)
curl_loop download "$LARGE_EVERY" -o /dev/null "$ORIGIN/download/10" &
GENERATORS+=($!)
# A slow reader that gives up half way through a 10 MB download.
curl_loop slow-reader 5 -o /dev/null --limit-rate 500k --max-time 2 "$ORIGIN/download/10" &
GENERATORS+=($!)

# --- resident memory every 10 s -------------------------------------------------------
sample_rss() {
  local start=$SECONDS rss
  while kill -0 "$PROXY_PID" 2>/dev/null && ((SECONDS < END)); do
    rss=$(ps -o rss= -p "$PROXY_PID" | tr -d ' ')
    [ -n "$rss" ] && echo "$((SECONDS - start)) $rss" >>"$TMP/rss"
    sleep "$SAMPLE_EVERY"
  done
}
sample_rss &
SAMPLER=$!

for pid in "${GENERATORS[@]}"; do wait "$pid" || true; done
wait "$SAMPLER" || true
kill -0 "$PROXY_PID" 2>/dev/null || { echo "the proxy died during the soak; log:" >&2; tail -n 20 "$TMP/proxy.err" >&2; exit 1; }

# What the resident memory is at the end: heap and other private memory, or mapped files.
RSS_KINDS=$(awk '/^(RssAnon|RssFile):/ { printf "%s%s %.1f MB", sep, $1, $2 * 1024 / 1e6; sep = ", " }' \
  "/proc/$PROXY_PID/status")

# --- the stop -------------------------------------------------------------------------
STOP_START=$(date +%s.%N)
kill -TERM "$PROXY_PID"
set +e
wait "$PROXY_PID"
STOP_STATUS=$?
set -e
STOP_END=$(date +%s.%N)

# --- figures --------------------------------------------------------------------------
sent=0
answered=0
for file in "$COUNTS"/*.py; do
  read -r s a <"$file" || continue
  sent=$((sent + s))
  answered=$((answered + a))
done
for file in "$COUNTS"/*.codes; do
  [ -f "$file" ] || continue
  sent=$((sent + $(wc -l <"$file")))
  answered=$((answered + $(grep -c '^200 0$' "$file" || true)))
done
STORED=$(HOME="$PROXY_HOME" "$PROXY_BIN" search --limit 1000000000 2>/dev/null | wc -l)
DATABASE="$PROXY_HOME/.morvalen-proxy/transactions.db"
DB_BYTES=$(stat -c %s "$DATABASE")
ALERTS=$(grep -c '^ALERT ' "$TMP/proxy.out" || true)
# Least-squares slope of RSS over time, samples after the warm-up only.
SLOPE=$(awk -v warm="$WARMUP" '$1 >= warm { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END { if (n < 2 || n * sxx == sx * sx) { print "n/a (fewer than 2 samples after the warm-up)"; exit }
        printf "%.4f MB/s (%d samples)", (n * sxy - sx * sy) / (n * sxx - sx * sx) * 1024 / 1e6, n }' "$TMP/rss")
RSS_RANGE=$(awk 'NR == 1 { first = $2 } { if ($2 > peak) peak = $2; last = $2 }
  END { printf "%.1f MB first, %.1f MB last, %.1f MB peak", first * 1024 / 1e6, last * 1024 / 1e6, peak * 1024 / 1e6 }' "$TMP/rss")

echo
echo "Soak of $DURATION s (warm-up $WARMUP s, --security $SECURITY), load average $LOAD_START at the start, $(loadavg) at the end"
printf '  requests sent:             %d (answered 200 and received whole: %d)\n' "$sent" "$answered"
printf '  exchanges stored:          %d (search count)\n' "$STORED"
printf '  alerts printed:            %d\n' "$ALERTS"
printf '  RSS slope after warm-up:   %s\n' "$SLOPE"
printf '  RSS:                       %s (at the end %s)\n' "$RSS_RANGE" "$RSS_KINDS"
printf '  database size:             %.1f MB\n' "$(awk -v b="$DB_BYTES" 'BEGIN { print b / 1e6 }')"
printf '  SIGTERM stop:              %.2f s, exit status %d\n' \
  "$(awk -v a="$STOP_START" -v b="$STOP_END" 'BEGIN { print b - a }')" "$STOP_STATUS"
grep -E 'not sent|Failed to store|Stopping took' "$TMP/proxy.out" "$TMP/proxy.err" | sed 's/^/  proxy: /' || true
