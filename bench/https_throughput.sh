#!/usr/bin/env bash
# HTTPS through intercepting tunnels on loopback: requests/s against a local TLS nginx directly,
# through morvalen-proxy and through mitmdump; memory held per idle intercepted tunnel; leaf issue
# time. Prints a summary with the proxy/mitmdump ratio marked PASS/MISS.
#
#   bench/https_throughput.sh                  # 2000 requests, 16 in parallel, 500 idle tunnels
#   BENCH_REQUESTS=5000 BENCH_PARALLEL=32 BENCH_TUNNELS=1000 bench/https_throughput.sh
#   BENCH_STRICT=1 ...                         # exit 1 when a target is missed
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
REQUESTS="${BENCH_REQUESTS:-2000}"
PARALLEL="${BENCH_PARALLEL:-16}"
TUNNELS="${BENCH_TUNNELS:-500}"
BODY_BYTES=100

for var in REQUESTS PARALLEL TUNNELS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
# Proxy settings from the environment (NO_PROXY especially) would bypass -x for localhost.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# --- packages -------------------------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"

# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" nginx mitmproxy openssl procps iproute2 curl python3 coreutils

# --- build ----------------------------------------------------------------------------
BUILD_DIR="$ROOT/build-bench"
PROXY_BIN="$BUILD_DIR/morvalen-proxy"
LEAF_BIN="$BUILD_DIR/bench/bench_leaf_issue"
BUILD_LOG="${TMPDIR:-/tmp}/morvalen-bench-https-build.log"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_BENCH=ON >"$BUILD_LOG" 2>&1 || {
    tail -n 40 "$BUILD_LOG" >&2; echo "configure failed (full log: $BUILD_LOG)" >&2; exit 1; }
elif ! grep -q '^MORVALEN_BUILD_BENCH:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
  # Only adds the bench targets; the proxy binary is unaffected.
  cmake -S "$ROOT" -B "$BUILD_DIR" -DMORVALEN_BUILD_BENCH=ON >"$BUILD_LOG" 2>&1 || {
    tail -n 40 "$BUILD_LOG" >&2; echo "configure failed (full log: $BUILD_LOG)" >&2; exit 1; }
fi
echo "Building morvalen-proxy (Release) in $BUILD_DIR ..." >&2
if ! cmake --build "$BUILD_DIR" --target morvalen-proxy >"$BUILD_LOG" 2>&1; then
  tail -n 40 "$BUILD_LOG" >&2; echo "build failed (full log: $BUILD_LOG)" >&2; exit 1
fi
# The leaf benchmark is optional: its absence only drops one line from the summary.
LEAF_BUILT=0
if cmake --build "$BUILD_DIR" --target bench_leaf_issue >>"$BUILD_LOG" 2>&1 && [ -x "$LEAF_BIN" ]; then
  LEAF_BUILT=1
else
  echo "bench_leaf_issue did not build (see $BUILD_LOG); skipping leaf issue time" >&2
fi

BENCH_TMP_PREFIX=morvalen-bench-https
source "$BENCH_DIR/common.sh"


rss_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Every tunnel costs the proxy a client and an origin descriptor.
if (( $(ulimit -n) < 2 * TUNNELS + 256 )); then
  ulimit -n $((2 * TUNNELS + 256)) 2>/dev/null || {
    echo "open-file limit $(ulimit -n) is too low for $TUNNELS tunnels" >&2; exit 1; }
fi
LOAD_START=$(loadavg)

# --- throw-away test CA and origin certificate ----------------------------------------
make_origin_pki

# --- origin: nginx with TLS -----------------------------------------------------------
ORIGIN_PORT=$(free_port)
mkdir -p "$TMP/www"
head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x' >"$TMP/www/file"
USER_LINE=""
# As root nginx would switch its worker to "nobody"; keep it the current user.
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx-tls.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"
ORIGIN_URL="https://localhost:$ORIGIN_PORT/file"
# curl would try ::1 first for localhost; nginx listens on 127.0.0.1 only.
DIRECT_ARGS=(--cacert "$TEST_CA" --resolve "localhost:$ORIGIN_PORT:127.0.0.1")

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
PROXY_ARGS=(-x "http://127.0.0.1:$PROXY_PORT" --cacert "$PROXY_ROOT")
# The root is created with the first CONNECT.
curl -sS -k --max-time 30 -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" "$ORIGIN_URL" \
  2>"$TMP/warmup-proxy.log" || true
wait_file "$PROXY_PID" "$PROXY_ROOT" morvalen-proxy "$TMP/proxy.log"

# --- mitmdump -------------------------------------------------------------------------
MITM_PORT=$(free_port)
MITM_HOME="$TMP/home-mitm"
mkdir -p "$MITM_HOME"
HOME="$MITM_HOME" mitmdump --listen-host 127.0.0.1 --listen-port "$MITM_PORT" -q \
  --set flow_detail=0 --set termlog_verbosity=error \
  --set ssl_verify_upstream_trusted_ca="$TEST_CA" >/dev/null 2>"$TMP/mitm.log" &
MITM_PID=$!
STARTED_PIDS+=("$MITM_PID")
wait_listening "$MITM_PID" "$MITM_PORT" mitmdump "$TMP/mitm.log"
MITM_ROOT="$MITM_HOME/.mitmproxy/mitmproxy-ca-cert.pem"
wait_file "$MITM_PID" "$MITM_ROOT" mitmdump "$TMP/mitm.log"
MITM_ARGS=(-x "http://127.0.0.1:$MITM_PORT" --cacert "$MITM_ROOT")

# --- checks before load: each path verifies against its own root ----------------------
check_fetch() {
  local name=$1 log=$2 body; shift 2
  if ! body=$(curl -sS --fail --http1.1 --max-time 30 "$@" "$ORIGIN_URL" 2>"$TMP/check.err"); then
    echo "$name: fetching $ORIGIN_URL failed: $(cat "$TMP/check.err")" >&2
    [ -z "$log" ] || { echo "log:" >&2; tail -n 20 "$log" >&2 || true; }
    exit 1
  fi
  [ "${#body}" -eq "$BODY_BYTES" ] || { echo "$name returned ${#body} bytes, expected $BODY_BYTES" >&2; exit 1; }
}
check_fetch direct "$TMP/nginx-error.log" "${DIRECT_ARGS[@]}"
check_fetch morvalen-proxy "$TMP/proxy.log" "${PROXY_ARGS[@]}"
check_fetch mitmdump "$TMP/mitm.log" "${MITM_ARGS[@]}"

# --- memory per idle tunnel -----------------------------------------------------------
# Measured before the load runs, so that allocator pools grown by the load do not absorb it.
echo "Opening $TUNNELS idle tunnels through morvalen-proxy ..." >&2
# Open origin connections, less the status request itself.
origin_active() {
  curl -sS --max-time 5 "${DIRECT_ARGS[@]}" "https://localhost:$ORIGIN_PORT/status" | awk 'NR == 1 { print $3 - 1 }'
}
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
PROXY_FDS_BEFORE=$(fd_count "$PROXY_PID")
RSS_BEFORE_KIB=$(rss_kib "$PROXY_PID" VmRSS)
coproc HOLDER { exec python3 "$BENCH_DIR/hold_tunnels.py" "$PROXY_PORT" localhost "$ORIGIN_PORT" \
  "$PROXY_ROOT" "$TUNNELS" 2>"$TMP/holder.log"; }
HOLDER_OUT=${HOLDER[0]}
HOLDER_IN=${HOLDER[1]}
STARTED_PIDS+=("$HOLDER_PID")
HOLDER_LINE=""
read -r -t 300 -u "$HOLDER_OUT" HOLDER_LINE || true
if [ "$HOLDER_LINE" != "open $TUNNELS" ]; then
  echo "tunnel holder did not open $TUNNELS tunnels (said '$HOLDER_LINE'):" >&2
  tail -n 5 "$TMP/holder.log" >&2 || true; tail -n 20 "$TMP/proxy.log" >&2 || true; exit 1
fi
RSS_TUNNELS_KIB=$(rss_kib "$PROXY_PID" VmRSS)
ORIGIN_HELD=$(origin_active)
echo close >&"$HOLDER_IN"
HOLDER_LINE=""
read -r -t 60 -u "$HOLDER_OUT" HOLDER_LINE || true
TUNNELS_ALIVE=${HOLDER_LINE#alive }
# The holder has closed its tunnels; end of its stdin lets it exit.
exec {HOLDER_IN}>&-
stop_pid "$HOLDER_PID"
# The proxy closes its side asynchronously; wait (bounded) until its descriptors are back.
for ((i = 0; i < 100; i++)); do
  (( $(fd_count "$PROXY_PID") <= PROXY_FDS_BEFORE + 2 )) && break
  sleep 0.1
done
RSS_CLOSED_KIB=$(rss_kib "$PROXY_PID" VmRSS)
PER_TUNNEL_KIB=$(awk -v a="$RSS_TUNNELS_KIB" -v b="$RSS_BEFORE_KIB" -v n="$TUNNELS" \
  'BEGIN { printf "%.1f", (a - b) / n }')

# --- load -----------------------------------------------------------------------------
# One curl config listing every URL; distinct query strings keep each a separate transfer.
URLS="$TMP/urls.conf"
for ((i = 1; i <= REQUESTS; i++)); do
  printf 'url = "%s?%d"\noutput = "/dev/null"\n' "$ORIGIN_URL" "$i"
done >"$URLS"

declare -A RPS OK SECS CONN_PER_REQ
origin_accepts() {
  curl -sS --max-time 5 "${DIRECT_ARGS[@]}" "https://localhost:$ORIGIN_PORT/status" | awk 'NR == 3 { print $1 }'
}
# run_load NAME curl-args...; stores RPS, OK (count of 200 answers), SECS and CONN_PER_REQ.
run_load() {
  local name=$1 start end accepts_before; shift
  echo "  $name: $REQUESTS requests, $PARALLEL in parallel ..." >&2
  accepts_before=$(origin_accepts)
  start=$(date +%s.%N)
  # --http1.1 for all three: nginx here offers no h2, and mitmdump would otherwise speak h2 to curl.
  timeout 900 curl -sS -Z --parallel-max "$PARALLEL" --parallel-immediate --http1.1 \
    --max-time 60 -w '%{http_code}\n' "$@" -K "$URLS" >"$TMP/codes-$name" 2>"$TMP/curl-$name.err" || true
  end=$(date +%s.%N)
  OK[$name]=$(grep -c '^200$' "$TMP/codes-$name" || true)
  SECS[$name]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  RPS[$name]=$(awk -v n="$REQUESTS" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
  # The status request itself is one accepted connection.
  CONN_PER_REQ[$name]=$(awk -v a="$accepts_before" -v b="$(origin_accepts)" -v r="$REQUESTS" \
    'BEGIN { printf "%.3f", (b - a - 1) / r }')
  if [ "${OK[$name]}" -ne "$REQUESTS" ]; then
    echo "  $name: only ${OK[$name]} of $REQUESTS answers were 200; first curl errors:" >&2
    sort "$TMP/curl-$name.err" | uniq -c | sort -rn | head -n 5 >&2 || true
  fi
}

LOAD_BEFORE_RUNS=$(loadavg)
echo "Origin nginx (TLS) 127.0.0.1:$ORIGIN_PORT, morvalen-proxy :$PROXY_PORT, mitmdump :$MITM_PORT; $(nproc) CPUs" >&2
run_load direct "${DIRECT_ARGS[@]}"
run_load proxy "${PROXY_ARGS[@]}"
run_load mitmdump "${MITM_ARGS[@]}"

# One connection, one request after another: what the proxy adds to each request once the
# tunnel and its connection to the origin are up (the first transfer, with the handshakes, is left out).
SEQ_REQUESTS=200
SEQ_URLS="$TMP/seq-urls.conf"
for ((i = 1; i <= SEQ_REQUESTS; i++)); do
  printf 'url = "%s?s%d"\noutput = "/dev/null"\n' "$ORIGIN_URL" "$i"
done >"$SEQ_URLS"
declare -A P50
run_sequential() {
  local name=$1; shift
  echo "  $name: $SEQ_REQUESTS requests one after another on one connection ..." >&2
  timeout 300 curl -sS --http1.1 --max-time 60 -w '%{time_total}\n' "$@" -K "$SEQ_URLS" \
    >"$TMP/seq-$name" 2>"$TMP/seq-$name.err" || true
  P50[$name]=$(tail -n +2 "$TMP/seq-$name" | awk '{ print $1 * 1000 }' | sort -n |
    awk '{ a[NR] = $1 } END { if (NR) printf "%.3f", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; else print "-" }')
}
run_sequential direct "${DIRECT_ARGS[@]}"
run_sequential proxy "${PROXY_ARGS[@]}"
LOAD_AFTER_RUNS=$(loadavg)
kill -0 "$PROXY_PID" 2>/dev/null || { echo "morvalen-proxy died under load; log:" >&2; tail -n 20 "$TMP/proxy.log" >&2; exit 1; }
RSS_PEAK_KIB=$(rss_kib "$PROXY_PID" VmHWM)

# --- leaf issue time ------------------------------------------------------------------
LEAF_LINES=""
if [ "$LEAF_BUILT" = 1 ]; then
  echo "  bench_leaf_issue ..." >&2
  if LEAF_OUT=$(timeout 300 "$LEAF_BIN" 2>&1); then
    # Keep the result lines; the certificate manager also logs where it created its root.
    LEAF_LINES=$(grep ' median ' <<<"$LEAF_OUT" || true)
  else
    echo "bench_leaf_issue failed:" >&2; echo "$LEAF_OUT" >&2
  fi
fi

# --- report ---------------------------------------------------------------------------
echo
echo "Load average (1/5/15 min): start $LOAD_START; before load $LOAD_BEFORE_RUNS; after load $LOAD_AFTER_RUNS"
echo "HTTPS, ${BODY_BYTES}-byte body, HTTP/1.1, curl -Z --parallel-max $PARALLEL, $REQUESTS requests per run"
printf '%-24s %8s %11s %11s %16s\n' "run" "seconds" "200s" "requests/s" "origin conn/req"
row() {
  printf '%-24s %8s %11s %11s %16s\n' "$1" "${SECS[$2]}" "${OK[$2]}/$REQUESTS" "${RPS[$2]}" "${CONN_PER_REQ[$2]}"
}
row "direct nginx" direct
row "via morvalen-proxy" proxy
row "via mitmdump" mitmdump
printf 'One connection, %d requests in sequence: p50 direct %s ms, via morvalen-proxy %s ms\n' \
  "$SEQ_REQUESTS" "${P50[direct]}" "${P50[proxy]}"
echo
printf 'Idle tunnels: %d opened, %s still open when measured, %s origin connections open meanwhile\n' \
  "$TUNNELS" "${TUNNELS_ALIVE:-?}" "$ORIGIN_HELD"
printf 'morvalen-proxy RSS: before %d KiB, with tunnels %d KiB, after closing %d KiB; peak (VmHWM) after load %d KiB\n' \
  "$RSS_BEFORE_KIB" "$RSS_TUNNELS_KIB" "$RSS_CLOSED_KIB" "$RSS_PEAK_KIB"
printf 'Memory per idle tunnel: %s KiB\n' "$PER_TUNNEL_KIB"
if [ -n "$LEAF_LINES" ]; then
  echo "Leaf issue (bench_leaf_issue, 200 hosts):"
  sed 's/^/  /' <<<"$LEAF_LINES"
else
  echo "Leaf issue: not measured (bench_leaf_issue unavailable)"
fi
echo

MISSES=0
ratio=$(awk -v a="${RPS[proxy]}" -v b="${RPS[mitmdump]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
mark=PASS
awk -v v="$ratio" 'BEGIN { exit !(v >= 4) }' || { mark=MISS; MISSES=$((MISSES + 1)); }
for name in direct proxy mitmdump; do
  # A run with failed transfers is not a valid measurement.
  [ "${OK[$name]}" -eq "$REQUESTS" ] || { mark=MISS; MISSES=$((MISSES + 1)); }
done
printf '%-34s %8s x  (target >= 4 x)  %s\n' "HTTPS throughput proxy / mitmdump" "$ratio" "$mark"
ratio=$(awk -v a="${RPS[proxy]}" -v b="${RPS[direct]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
mark=PASS
awk -v v="$ratio" 'BEGIN { exit !(v >= 0.4) }' || { mark=MISS; MISSES=$((MISSES + 1)); }
printf '%-34s %8s x  (target >= 0.4 x)  %s\n' "HTTPS throughput proxy / direct" "$ratio" "$mark"
added=$(awk -v a="${P50[proxy]}" -v b="${P50[direct]}" 'BEGIN { printf "%.3f", a - b }')
mark=PASS
awk -v v="$added" 'BEGIN { exit !(v <= 1) }' || { mark=MISS; MISSES=$((MISSES + 1)); }
printf '%-34s %8s ms (target <= 1 ms)  %s\n' "added p50 latency at 1 connection" "$added" "$mark"
[ "${TUNNELS_ALIVE:-0}" = "$TUNNELS" ] || echo "note: only ${TUNNELS_ALIVE:-?} of $TUNNELS tunnels were still open"

if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
