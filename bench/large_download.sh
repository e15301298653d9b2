#!/usr/bin/env bash
# The proxy's peak resident memory over one large download: an nginx origin on loopback serves
# BENCH_SIZE_MIB (1 GiB) of zeros (text to the record) and of random bytes (binary), curl fetches
# each through a fresh headless morvalen-proxy to /dev/null, and the proxy's VmHWM is read once
# the exchange is in the traffic database (the record's insert is part of the download's cost).
#
#   bench/large_download.sh                        # 1 GiB, 3 runs per body
#   BENCH_RUNS=5 BENCH_SIZE_MIB=512 ...            # runs per body; size
#   BENCH_BODIES="random" ...                      # only one kind of body (zeros, random)
#   MORVALEN_PROXY_BIN=build/morvalen-proxy ...    # measure another build instead of a Release one
#   BENCH_STRICT=1 ...                             # exit 1 when a peak is over 256 MiB
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
SIZE_MIB="${BENCH_SIZE_MIB:-1024}"
RUNS="${BENCH_RUNS:-3}"
BODIES="${BENCH_BODIES:-zeros random}"
TARGET_MIB=256
for var in SIZE_MIB RUNS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
for body in $BODIES; do
  [[ "$body" == zeros || "$body" == random ]] || { echo "BENCH_BODIES: zeros or random, not $body" >&2; exit 2; }
done
TRANSFER_TIMEOUT=$((60 + SIZE_MIB / 4))
SIZE_BYTES=$((SIZE_MIB * 1024 * 1024))
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# --- packages and build ---------------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_BENCH_PACKAGES[@]}"

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary download "${MORVALEN_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-bench-download
source "$BENCH_DIR/common.sh"

proc_status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
LOAD_START=$(loadavg)

# --- origin ---------------------------------------------------------------------------
mkdir -p "$TMP/www"
for body in $BODIES; do
  if [ "$body" = zeros ]; then
    truncate -s "$SIZE_BYTES" "$TMP/www/zeros"  # sparse: no disk I/O
  else
    echo "Writing $SIZE_MIB MiB of random bytes ..." >&2
    head -c "$SIZE_BYTES" /dev/urandom >"$TMP/www/random"
  fi
done
ORIGIN_PORT=$(free_port)
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx-download.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"

# --- one run: a fresh proxy, one download, the record stored --------------------------
declare -a REPORT
MAX_PEAK_KIB=0
run_once() {
  local body=$1 run=$2 port home pid url out code bytes secs peak rss i stored=0
  port=$(free_port)
  home="$TMP/home-$body-$run"
  mkdir -p "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$PROXY_BIN" --headless --port "$port" \
    >"$TMP/proxy-$body-$run.out" 2>"$TMP/proxy-$body-$run.log" &
  pid=$!
  STARTED_PIDS+=("$pid")
  wait_listening "$pid" "$port" morvalen-proxy "$TMP/proxy-$body-$run.log"
  url="http://127.0.0.1:$ORIGIN_PORT/$body"
  out=$(curl -sS --http1.1 --max-time "$TRANSFER_TIMEOUT" -o /dev/null -x "http://127.0.0.1:$port" \
    -w '%{http_code} %{size_download} %{time_total}' "$url" 2>"$TMP/curl-$body-$run.err") || true
  read -r code bytes secs <<<"$out"
  # The record is inserted after the response ended; its insert is part of the peak.
  for ((i = 0; i < 600; i++)); do
    if HOME="$home" XDG_CONFIG_HOME="$home/.config" "$PROXY_BIN" search --limit 1 2>/dev/null |
        grep -qF "$url"; then
      stored=1; break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "morvalen-proxy died during $body run $run; log:" >&2; tail -n 20 "$TMP/proxy-$body-$run.log" >&2; exit 1
  fi
  peak=$(proc_status_kib "$pid" VmHWM)
  rss=$(proc_status_kib "$pid" VmRSS)
  stop_pid "$pid"
  local result=ok
  [ "${code:-000}" = 200 ] || result="HTTP ${code:-000}: $(head -c 120 "$TMP/curl-$body-$run.err" | tr '\n' ' ')"
  [ "$result" != ok ] || [ "$bytes" = "$SIZE_BYTES" ] || result="moved $bytes of $SIZE_BYTES bytes"
  [ "$result" != ok ] || [ "$stored" = 1 ] || result="the record was not stored within 60 s"
  (( peak > MAX_PEAK_KIB )) && MAX_PEAK_KIB=$peak
  REPORT+=("$(printf '%-8s %4s %9s %10s %14s %14s  %s' "$body" "$run" "$(awk -v s="${secs:-0}" 'BEGIN { printf "%.2f", s }')" \
    "$(awk -v n="$SIZE_BYTES" -v s="${secs:-0}" 'BEGIN { if (s > 0) printf "%.1f", n / s / 1e6; else print 0 }')" \
    "$(mib "$peak")" "$(mib "$rss")" "$result")")
}

echo "Origin nginx 127.0.0.1:$ORIGIN_PORT; $SIZE_MIB MiB per download; $RUNS runs per body; $(nproc) CPUs" >&2
for body in $BODIES; do
  for ((run = 1; run <= RUNS; run++)); do
    echo "  $body, run $run ..." >&2
    run_once "$body" "$run"
  done
done

echo
echo "Load average (1/5/15 min): start $LOAD_START; end $(loadavg)"
echo "Proxy: $PROXY_BIN (fresh headless run per download, recording into a fresh data folder)"
printf '%-8s %4s %9s %10s %14s %14s  %s\n' "body" "run" "seconds" "MB/s" "peak RSS MiB" "RSS after MiB" "result"
printf '%s\n' "${REPORT[@]}"
echo
MARK=PASS
awk -v p="$MAX_PEAK_KIB" -v t="$TARGET_MIB" 'BEGIN { exit !(p / 1024 <= t) }' || MARK=MISS
printf 'largest peak RSS %s MiB (target <= %s MiB)  %s\n' "$(mib "$MAX_PEAK_KIB")" "$TARGET_MIB" "$MARK"
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MARK" = MISS ]; then exit 1; fi
exit 0
