#!/usr/bin/env bash
# WebSocket messages through the proxy, which reads and records every one of them.
#  1. BENCH_MESSAGES (10,000) small text messages each way (the origin echoes each), directly
#     and through a fresh headless morvalen-proxy: messages per second and the ratio.
#  2. BENCH_STREAM_MIB (1 GiB) of 64 KiB binary messages through the proxy: the proxy's peak
#     resident memory (VmHWM), read once the record is in the traffic database.
#
#   bench/websocket.sh
#   BENCH_RUNS=5 BENCH_MESSAGES=20000 BENCH_STREAM_MIB=512 bench/websocket.sh
#   MORVALEN_PROXY_BIN=build/morvalen-proxy ...   # measure another build instead of a Release one
#   BENCH_STRICT=1 ...                            # exit 1 under 0.5x direct or over 256 MiB
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
MESSAGES="${BENCH_MESSAGES:-10000}"
STREAM_MIB="${BENCH_STREAM_MIB:-1024}"
RUNS="${BENCH_RUNS:-3}"
TARGET_MIB=256
for var in MESSAGES STREAM_MIB RUNS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_BENCH_PACKAGES[@]}"

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary websocket "${MORVALEN_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-bench-websocket
source "$BENCH_DIR/common.sh"
LOAD=(/usr/bin/python3 "$BENCH_DIR/websocket_load.py")

# A fresh headless proxy with its own data folder; sets PROXY_PID and PROXY_PORT.
start_proxy() {
  local home="$TMP/home-$1" log="$TMP/proxy-$1.log"
  mkdir -p "$home"
  PROXY_PORT=$(free_port)
  HOME="$home" "$PROXY_BIN" --headless --port "$PROXY_PORT" >"$log" 2>&1 &
  PROXY_PID=$!
  STARTED_PIDS+=("$PROXY_PID")
  wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== $MESSAGES small messages each way, $RUNS runs (median)"
direct=(); proxied=()
for ((run = 1; run <= RUNS; run++)); do
  direct+=("$("${LOAD[@]}" messages "$MESSAGES")")
  start_proxy "messages-$run"
  proxied+=("$("${LOAD[@]}" messages "$MESSAGES" "$PROXY_PORT")")
  stop_pid "$PROXY_PID"
done
direct_s=$(printf '%s\n' "${direct[@]}" | median)
proxied_s=$(printf '%s\n' "${proxied[@]}" | median)
ratio=$(awk -v d="$direct_s" -v p="$proxied_s" 'BEGIN { printf "%.2f", d / p }')
awk -v n="$MESSAGES" -v d="$direct_s" -v p="$proxied_s" -v r="$ratio" 'BEGIN {
  printf "direct:  %.3f s  %8.0f messages/s each way\n", d, n / d
  printf "proxied: %.3f s  %8.0f messages/s each way\n", p, n / p
  printf "ratio:   %sx direct (target >= 0.5x)\n", r }'

echo "== $STREAM_MIB MiB of 64 KiB binary messages through the proxy"
start_proxy stream
stream_s=$("${LOAD[@]}" stream "$STREAM_MIB" "$PROXY_PORT")
# The record of the exchange is written when the WebSocket closes: wait for its line.
for ((i = 0; i < 300; i++)); do
  grep -q " 101 " "$TMP/proxy-stream.log" && break
  sleep 0.1
done
sleep 1  # the database commits within 250 ms of the insert
peak_kib=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$PROXY_PID/status")
peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
awk -v s="$stream_s" -v m="$STREAM_MIB" 'BEGIN { printf "stream:  %.1f s  %.0f MiB/s\n", s, m / s }'
echo "peak RSS of the proxy: $peak_mib MiB (target <= $TARGET_MIB MiB)"
stop_pid "$PROXY_PID"

if [ "${BENCH_STRICT:-0}" = 1 ]; then
  awk -v r="$ratio" -v p="$peak_mib" -v t="$TARGET_MIB" 'BEGIN { exit !(r >= 0.5 && p <= t) }' || {
    echo "under target" >&2; exit 1; }
fi
