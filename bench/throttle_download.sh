#!/usr/bin/env bash
# How long a download throttled by a rule takes against the time its rate says: an nginx origin
# on loopback serves BENCH_SIZE_MIB (10) MiB, a headless morvalen-proxy with one throttle rule
# (BENCH_KBPS kilobits per second, no latency) relays it, curl fetches it to /dev/null. Each
# download should take size / rate, within 10 %. Also one upload of the same size (the rate holds
# both ways).
#
#   bench/throttle_download.sh                     # 10 MiB at 16000 kbps (about 5.2 s each)
#   BENCH_SIZE_MIB=10 BENCH_KBPS=8000 ...          # another rate
#   MORVALEN_PROXY_BIN=build/morvalen-proxy ...    # measure another build instead of a Release one
#   BENCH_STRICT=1 ...                             # exit 1 when a time is off by more than 10 %
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
SIZE_MIB="${BENCH_SIZE_MIB:-10}"
KBPS="${BENCH_KBPS:-16000}"
for var in SIZE_MIB KBPS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
SIZE_BYTES=$((SIZE_MIB * 1024 * 1024))
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_BENCH_PACKAGES[@]}"

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary throttle "${MORVALEN_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-bench-throttle
source "$BENCH_DIR/common.sh"

# --- origin: nginx serves the file; uploads go to a sink that answers once it has them ----
mkdir -p "$TMP/www"
head -c "$SIZE_BYTES" /dev/urandom >"$TMP/www/file"
ORIGIN_PORT=$(free_port)
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx-download.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"
SINK_PORT=$(free_port)
python3 "$BENCH_DIR/upload_sink.py" "$SINK_PORT" >"$TMP/sink.log" 2>&1 &
STARTED_PIDS+=($!)
wait_listening "$!" "$SINK_PORT" "upload sink" "$TMP/sink.log"

# --- the proxy with one throttle rule ----------------------------------------------------
cat >"$TMP/rules.json" <<RULES
{"rules": [{"name": "slow", "match": {"url": "http://127.0.0.1:*"}, "action": "throttle", "kbps": $KBPS}]}
RULES
PROXY_PORT=$(free_port)
mkdir -p "$TMP/home"
HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" "$PROXY_BIN" --headless --port "$PROXY_PORT" \
  --rules "$TMP/rules.json" >/dev/null 2>"$TMP/proxy.log" &
PROXY_PID=$!
STARTED_PIDS+=("$PROXY_PID")
wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$TMP/proxy.log"

EXPECTED=$(awk -v n="$SIZE_BYTES" -v k="$KBPS" 'BEGIN { printf "%.2f", n * 8 / (k * 1000) }')
MISSES=0
report() {
  local name=$1 code=$2 bytes=$3 secs=$4 mark=PASS off
  off=$(awk -v s="$secs" -v e="$EXPECTED" 'BEGIN { printf "%+.1f", (s - e) / e * 100 }')
  awk -v o="$off" 'BEGIN { exit !(o >= -10 && o <= 10) }' || mark=MISS
  [ "$code" = 200 ] || mark="MISS (HTTP $code)"
  [ "$mark" = PASS ] || MISSES=$((MISSES + 1))
  printf '%-10s %12s %10s %10s %8s %%  %s\n' "$name" "$bytes" "$secs" "$EXPECTED" "$off" "$mark"
}

echo "Origin nginx :$ORIGIN_PORT, upload sink :$SINK_PORT, morvalen-proxy :$PROXY_PORT; $SIZE_MIB MiB at $KBPS kbps" >&2
printf '%-10s %12s %10s %10s %10s\n' "transfer" "bytes" "seconds" "expected" "off"
read -r code bytes secs < <(curl -sS --http1.1 --max-time 600 -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" \
  -w '%{http_code} %{size_download} %{time_total}\n' "http://127.0.0.1:$ORIGIN_PORT/file")
report download "$code" "$bytes" "$secs"
read -r code bytes secs < <(curl -sS --http1.1 --max-time 600 -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" \
  -H "Content-Type: application/octet-stream" --data-binary "@$TMP/www/file" \
  -w '%{http_code} %{size_upload} %{time_total}\n' "http://127.0.0.1:$SINK_PORT/upload")
report upload "$code" "$bytes" "$secs"

if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
