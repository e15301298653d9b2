#!/usr/bin/env bash
# Large bodies and event streams through morvalen-proxy on loopback, next to a direct nginx origin
# and mitmdump: one download and one upload of BENCH_SIZE_MIB over plain HTTP and over HTTPS per
# path (MB/s, peak resident memory of each proxy), and the time to the first server-sent event.
# Prints a table and the ratios against the targets with PASS/MISS.
#
#   bench/relay_streaming.sh                       # 2 GiB each way, 20 event-stream tries
#   BENCH_SIZE_MIB=64 bench/relay_streaming.sh     # a quick run
#   BENCH_SSE_TRIES=50 BENCH_SSE_TIMEOUT=5 ...     # tries per path; seconds to wait for an event
#   BENCH_TRANSFER_TIMEOUT=900 ...                 # seconds per transfer (default 60 + MiB / 4)
#   BENCH_STRICT=1 ...                             # exit 1 when a target is missed
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
SIZE_MIB="${BENCH_SIZE_MIB:-2048}"
SSE_TRIES="${BENCH_SSE_TRIES:-20}"
SSE_TIMEOUT="${BENCH_SSE_TIMEOUT:-5}"

for var in SIZE_MIB SSE_TRIES SSE_TIMEOUT; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
# Room for 4 MiB/s, far below any figure worth reporting: a stalled relay ends as a failed run.
TRANSFER_TIMEOUT="${BENCH_TRANSFER_TIMEOUT:-$((60 + SIZE_MIB / 4))}"
[[ "$TRANSFER_TIMEOUT" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_TRANSFER_TIMEOUT must be a positive number" >&2; exit 2; }
SIZE_BYTES=$((SIZE_MIB * 1024 * 1024))
# Proxy settings from the environment (NO_PROXY especially) would bypass -x for localhost.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# --- packages -------------------------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"

# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" nginx mitmproxy openssl procps iproute2 curl python3 coreutils

# --- build ----------------------------------------------------------------------------
# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary relay

BENCH_TMP_PREFIX=morvalen-bench-relay
source "$BENCH_DIR/common.sh"


proc_status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
LOAD_START=$(loadavg)

# --- throw-away test CA and origin certificate ----------------------------------------
make_origin_pki

# --- origins: nginx (plain and TLS) and the event stream ------------------------------
# A sparse file of zeros: no disk I/O and no BENCH_SIZE_MIB of disk taken. It is the download
# and, read by curl, the upload body.
mkdir -p "$TMP/www"
BODY_FILE="$TMP/www/file"
truncate -s "$SIZE_BYTES" "$BODY_FILE"
PLAIN_PORT=$(free_port)
TLS_PORT=$(free_port)
USER_LINE=""
# As root nginx would switch its worker to "nobody"; keep it the current user.
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
SINK_PORT=$(free_port)
python3 "$BENCH_DIR/upload_sink.py" "$SINK_PORT" 2>"$TMP/upload-sink.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$SINK_PORT" "upload sink" "$TMP/upload-sink.log"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$PLAIN_PORT|g" -e "s|@TLS_PORT@|$TLS_PORT|g" \
  -e "s|@SINK_PORT@|$SINK_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx-relay.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
NGINX_PID=$!
STARTED_PIDS+=("$NGINX_PID")
wait_listening "$NGINX_PID" "$PLAIN_PORT" nginx "$TMP/nginx-stderr.log"
wait_listening "$NGINX_PID" "$TLS_PORT" "nginx (TLS)" "$TMP/nginx-stderr.log"

SSE_PORT=$(free_port)
python3 "$BENCH_DIR/sse_origin.py" "$SSE_PORT" 2>"$TMP/sse-origin.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$SSE_PORT" "event-stream origin" "$TMP/sse-origin.log"

declare -A URL
URL[plain]="http://127.0.0.1:$PLAIN_PORT"
URL[https]="https://localhost:$TLS_PORT"
SSE_URL="http://127.0.0.1:$SSE_PORT/events"

# --- morvalen-proxy -------------------------------------------------------------------
PROXY_PORT=$(free_port)
PROXY_HOME="$TMP/home-proxy"
mkdir -p "$PROXY_HOME"
SSL_CERT_FILE="$TEST_CA" HOME="$PROXY_HOME" XDG_CONFIG_HOME="$PROXY_HOME/.config" \
  "$PROXY_BIN" --headless --port "$PROXY_PORT" >/dev/null 2>"$TMP/proxy.log" &
PROXY_PID=$!
STARTED_PIDS+=("$PROXY_PID")
wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$TMP/proxy.log"
PROXY_ROOT="$PROXY_HOME/.morvalen-proxy/ca-cert.pem"
# The root is created with the first CONNECT.
curl -sS -k --max-time 30 -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" "${URL[https]}/" \
  2>"$TMP/warmup-proxy.log" || true
wait_file "$PROXY_PID" "$PROXY_ROOT" morvalen-proxy "$TMP/proxy.log"

# --- mitmdump -------------------------------------------------------------------------
# stream_large_bodies=1m is mitmdump's usual setting for large transfers: bodies above 1 MiB
# (and bodies of unknown length) pass through instead of being held whole.
MITM_PORT=$(free_port)
MITM_HOME="$TMP/home-mitm"
mkdir -p "$MITM_HOME"
HOME="$MITM_HOME" mitmdump --listen-host 127.0.0.1 --listen-port "$MITM_PORT" -q \
  --set flow_detail=0 --set termlog_verbosity=error --set stream_large_bodies=1m \
  --set ssl_verify_upstream_trusted_ca="$TEST_CA" >/dev/null 2>"$TMP/mitm.log" &
MITM_PID=$!
STARTED_PIDS+=("$MITM_PID")
wait_listening "$MITM_PID" "$MITM_PORT" mitmdump "$TMP/mitm.log"
MITM_ROOT="$MITM_HOME/.mitmproxy/mitmproxy-ca-cert.pem"
wait_file "$MITM_PID" "$MITM_ROOT" mitmdump "$TMP/mitm.log"

PATHS=(direct proxy mitmdump)
declare -A PATH_NAME=([direct]="direct" [proxy]="morvalen-proxy" [mitmdump]="mitmdump")
declare -A PATH_PID=([proxy]="$PROXY_PID" [mitmdump]="$MITM_PID")
declare -A PATH_LOG=([direct]="$TMP/nginx-error.log" [proxy]="$TMP/proxy.log" [mitmdump]="$TMP/mitm.log")
# path_args PATH SCHEME: sets PATH_ARGS to curl's arguments for that path. Each path verifies
# HTTPS against its own root; curl would try ::1 first for localhost, and nginx listens on
# 127.0.0.1 only.
path_args() {
  case "$1-$2" in
    direct-plain) PATH_ARGS=() ;;
    proxy-plain) PATH_ARGS=(-x "http://127.0.0.1:$PROXY_PORT") ;;
    mitmdump-plain) PATH_ARGS=(-x "http://127.0.0.1:$MITM_PORT") ;;
    direct-https) PATH_ARGS=(--cacert "$TEST_CA" --resolve "localhost:$TLS_PORT:127.0.0.1") ;;
    proxy-https) PATH_ARGS=(-x "http://127.0.0.1:$PROXY_PORT" --cacert "$PROXY_ROOT") ;;
    mitmdump-https) PATH_ARGS=(-x "http://127.0.0.1:$MITM_PORT" --cacert "$MITM_ROOT") ;;
  esac
}

# --- checks before load: every path reaches the origin and the upload sink ------------
for scheme in plain https; do
  for path in "${PATHS[@]}"; do
    path_args "$path" "$scheme"
    if ! curl -sS --fail --http1.1 --max-time 30 -o /dev/null "${PATH_ARGS[@]}" \
        "${URL[$scheme]}/upload" 2>"$TMP/check.err"; then
      echo "${PATH_NAME[$path]} ($scheme): ${URL[$scheme]}/upload failed: $(cat "$TMP/check.err")" >&2
      tail -n 20 "${PATH_LOG[$path]}" >&2 || true
      exit 1
    fi
  done
done

# --- transfers ------------------------------------------------------------------------
declare -A SPEED SECS RESULT PEAK_KIB
PEAK_RESETS=1
# Starts a fresh peak for process $1 (writing 5 to clear_refs resets VmHWM to the current RSS).
reset_peak() { echo 5 >"/proc/$1/clear_refs" 2>/dev/null || PEAK_RESETS=0; }

# transfer SCHEME DIRECTION PATH: one curl transfer of BODY_FILE's size; stores SPEED (bytes/s),
# SECS, RESULT ("ok" or why the run does not count) and the proxy's PEAK_KIB.
transfer() {
  local scheme=$1 direction=$2 path=$3 key="$1-$2-$3" out code bytes secs answer=""
  local pid=${PATH_PID[$path]:-}
  path_args "$path" "$scheme"
  echo "  $scheme $direction via ${PATH_NAME[$path]} ..." >&2
  [ -z "$pid" ] || reset_peak "$pid"
  if [ "$direction" = download ]; then
    out=$(curl -sS --http1.1 --max-time "$TRANSFER_TIMEOUT" -o /dev/null "${PATH_ARGS[@]}" \
      -w '%{http_code} %{size_download} %{time_total}' \
      "${URL[$scheme]}/file" 2>"$TMP/curl-$key.err") || true
  else
    # No "Expect: 100-continue": a relay that does not pass the interim answer on would cost
    # curl's one-second wait, which is not what this run measures.
    out=$(curl -sS --http1.1 --max-time "$TRANSFER_TIMEOUT" -o "$TMP/answer-$key" "${PATH_ARGS[@]}" \
      -X POST -T "$BODY_FILE" -H 'Expect:' -H 'Content-Type: application/octet-stream' \
      -w '%{http_code} %{size_upload} %{time_total}' \
      "${URL[$scheme]}/upload" 2>"$TMP/curl-$key.err") || true
  fi
  read -r code bytes secs <<<"$out"
  RESULT[$key]=ok
  if [ "${code:-000}" != 200 ]; then
    RESULT[$key]="HTTP ${code:-000}: $(head -c 120 "$TMP/curl-$key.err" | tr '\n' ' ')"
  elif [ "$bytes" != "$SIZE_BYTES" ]; then
    RESULT[$key]="moved $bytes of $SIZE_BYTES bytes"
  elif [ "$direction" = upload ]; then
    answer=$(head -c 100 "$TMP/answer-$key" 2>/dev/null || true)
    # curl may have sent the whole body without all of it reaching the origin.
    [ "$answer" = "received $SIZE_BYTES" ] || RESULT[$key]="origin answered '$answer'"
  fi
  SECS[$key]=$(awk -v s="${secs:-0}" 'BEGIN { printf "%.2f", s }')
  SPEED[$key]=$(awk -v n="$SIZE_BYTES" -v s="${secs:-0}" -v ok="${RESULT[$key]}" \
    'BEGIN { if (ok == "ok" && s > 0) printf "%.0f", n / s; else print 0 }')
  if [ -n "$pid" ]; then
    kill -0 "$pid" 2>/dev/null || {
      echo "${PATH_NAME[$path]} died during $key; log:" >&2; tail -n 20 "${PATH_LOG[$path]}" >&2; exit 1; }
    PEAK_KIB[$key]=$(proc_status_kib "$pid" VmHWM)
  fi
  [ "${RESULT[$key]}" = ok ] || echo "  $key: ${RESULT[$key]}" >&2
}

echo "Origin nginx 127.0.0.1:$PLAIN_PORT (TLS :$TLS_PORT), morvalen-proxy :$PROXY_PORT, mitmdump :$MITM_PORT; $(nproc) CPUs" >&2
echo "Each transfer: $SIZE_MIB MiB, HTTP/1.1, one curl, time-out ${TRANSFER_TIMEOUT}s" >&2
LOAD_BEFORE_RUNS=$(loadavg)
PROXY_START_KIB=$(proc_status_kib "$PROXY_PID" VmRSS)
TRANSFERS=(plain-download plain-upload https-download https-upload)
for kind in "${TRANSFERS[@]}"; do
  for path in "${PATHS[@]}"; do transfer "${kind%-*}" "${kind#*-}" "$path"; done
done
LOAD_AFTER_RUNS=$(loadavg)

# --- first server-sent event ----------------------------------------------------------
declare -A SSE
echo "  event stream: $SSE_TRIES tries per path, ${SSE_TIMEOUT}s to the first event ..." >&2
SSE[direct]=$(python3 "$BENCH_DIR/sse_first_event.py" "$SSE_URL" "$SSE_TRIES" "$SSE_TIMEOUT")
SSE[proxy]=$(python3 "$BENCH_DIR/sse_first_event.py" "$SSE_URL" "$SSE_TRIES" "$SSE_TIMEOUT" "127.0.0.1:$PROXY_PORT")
SSE[mitmdump]=$(python3 "$BENCH_DIR/sse_first_event.py" "$SSE_URL" "$SSE_TRIES" "$SSE_TIMEOUT" "127.0.0.1:$MITM_PORT")
# "median_ms=..." -> the median in ms; anything else (timeout, error) -> empty.
sse_median() { sed -n 's/^median_ms=\([0-9.]*\) .*/\1/p' <<<"${SSE[$1]}"; }

# --- report ---------------------------------------------------------------------------
echo
echo "Load average (1/5/15 min): start $LOAD_START; before transfers $LOAD_BEFORE_RUNS; after $LOAD_AFTER_RUNS"
echo "Transfers: nginx origin (uploads read to the last byte by a sink behind it), one curl each,"
echo "$SIZE_MIB MiB, HTTP/1.1; mitmdump with stream_large_bodies=1m"
printf '%-16s %-16s %10s %9s %14s  %s\n' "transfer" "path" "MB/s" "seconds" "peak RSS MiB" "result"
for kind in "${TRANSFERS[@]}"; do
  for path in "${PATHS[@]}"; do
    key="$kind-$path"
    peak="-"
    [ -z "${PEAK_KIB[$key]:-}" ] || peak=$(mib "${PEAK_KIB[$key]}")
    printf '%-16s %-16s %10s %9s %14s  %s\n' "$kind" "${PATH_NAME[$path]}" \
      "$(awk -v b="${SPEED[$key]}" 'BEGIN { printf "%.1f", b / 1e6 }')" "${SECS[$key]}" "$peak" "${RESULT[$key]}"
  done
done
echo
if [ "$PEAK_RESETS" = 1 ]; then
  echo "Peak RSS is each proxy's VmHWM over that one transfer (reset before it)."
else
  echo "Peak RSS is each proxy's VmHWM since its start (the kernel refused a reset)."
fi
echo "morvalen-proxy RSS before the transfers: $(mib "$PROXY_START_KIB") MiB"
echo "Event stream (an event at once, then every 100 ms; fresh connection per try):"
for path in "${PATHS[@]}"; do
  printf '  first event, %-16s %s\n' "${PATH_NAME[$path]}:" "${SSE[$path]}"
done
echo

MISSES=0
# verdict LABEL VALUE OP TARGET UNIT; a VALUE that is not a number (a failed run) is a miss.
verdict() {
  local mark=MISS unit=""
  if [[ "$2" =~ ^-?[0-9.]+$ ]]; then
    unit=$5
    awk -v v="$2" -v t="$4" -v op="$3" 'BEGIN { exit !((op == ">=") ? (v >= t) : (v <= t)) }' && mark=PASS
  fi
  [ "$mark" = PASS ] || MISSES=$((MISSES + 1))
  printf '%-40s %10s %-4s (target %s %s %s)  %s\n' "$1" "$2" "$unit" "$3" "$4" "$5" "$mark"
}
# ratio KIND NUMERATOR_PATH DENOMINATOR_PATH: speed ratio, or "failed" when either run failed.
ratio() {
  local a="$1-$2" b="$1-$3"
  if [ "${RESULT[$a]}" != ok ] || [ "${RESULT[$b]}" != ok ]; then echo failed; return; fi
  awk -v x="${SPEED[$a]}" -v y="${SPEED[$b]}" 'BEGIN { if (y > 0) printf "%.2f", x / y; else print "failed" }'
}

for kind in "${TRANSFERS[@]}"; do
  verdict "$kind proxy / direct" "$(ratio "$kind" proxy direct)" ">=" 0.5 "x"
done
PROXY_PEAK_KIB=0
for kind in "${TRANSFERS[@]}"; do
  key="$kind-proxy"
  (( ${PEAK_KIB[$key]:-0} > PROXY_PEAK_KIB )) && PROXY_PEAK_KIB=${PEAK_KIB[$key]}
done
verdict "proxy peak RSS, largest transfer" "$(mib "$PROXY_PEAK_KIB")" "<=" 256 "MiB"
SSE_ADDED="${SSE[proxy]%% *}"
if [ -n "$(sse_median proxy)" ] && [ -n "$(sse_median direct)" ]; then
  SSE_ADDED=$(awk -v p="$(sse_median proxy)" -v d="$(sse_median direct)" 'BEGIN { printf "%.2f", p - d }')
fi
verdict "first event added latency (median)" "$SSE_ADDED" "<=" 10 "ms"
echo
# The same run's mitmdump figures, for scale (no target).
for kind in "${TRANSFERS[@]}"; do
  printf '%-40s %10s x\n' "$kind proxy / mitmdump" "$(ratio "$kind" proxy mitmdump)"
done
if [ -n "$(sse_median mitmdump)" ] && [ -n "$(sse_median direct)" ]; then
  printf '%-40s %10s ms\n' "first event added latency, mitmdump" \
    "$(awk -v p="$(sse_median mitmdump)" -v d="$(sse_median direct)" 'BEGIN { printf "%.2f", p - d }')"
else
  printf '%-40s %10s\n' "first event added latency, mitmdump" "${SSE[mitmdump]%% *}"
fi

if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
