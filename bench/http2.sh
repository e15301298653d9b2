#!/usr/bin/env bash
# HTTP/2 through intercepting tunnels on loopback: BENCH_REQUESTS small requests as BENCH_STREAMS
# parallel streams of one HTTP/2 connection (curl --http2 --parallel) against a local nginx
# speaking HTTP/2 over TLS: directly, through morvalen-proxy and through mitmdump, in one run.
# Prints requests per second, the HTTP version each path spoke, and the ratios.
#
#   bench/http2.sh
#   BENCH_REQUESTS=5000 BENCH_STREAMS=100 bench/http2.sh
#   MORVALEN_PROXY_BIN=build/morvalen-proxy ...   # measure another build instead of a Release one
#   BENCH_STRICT=1 ...                            # exit 1 when a target is missed
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
REQUESTS="${BENCH_REQUESTS:-3000}"
STREAMS="${BENCH_STREAMS:-100}"
BODY_BYTES=100
for var in REQUESTS STREAMS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_BENCH_PACKAGES[@]}" mitmproxy openssl

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary http2 "${MORVALEN_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-bench-http2
source "$BENCH_DIR/common.sh"

make_origin_pki
ORIGIN_PORT=$(free_port)
mkdir -p "$TMP/www"
head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x' >"$TMP/www/file"
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx-http2.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"
ORIGIN_URL="https://localhost:$ORIGIN_PORT/file"
DIRECT_ARGS=(--cacert "$TEST_CA" --resolve "localhost:$ORIGIN_PORT:127.0.0.1")

PROXY_PORT=$(free_port)
PROXY_HOME="$TMP/home-proxy"
mkdir -p "$PROXY_HOME"
SSL_CERT_FILE="$TEST_CA" HOME="$PROXY_HOME" XDG_CONFIG_HOME="$PROXY_HOME/.config" \
  "$PROXY_BIN" --headless --port "$PROXY_PORT" >/dev/null 2>"$TMP/proxy.log" &
PROXY_PID=$!
STARTED_PIDS+=("$PROXY_PID")
wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$TMP/proxy.log"
PROXY_ROOT="$PROXY_HOME/.morvalen-proxy/ca-cert.pem"
curl -sS -k --max-time 30 -o /dev/null -x "http://127.0.0.1:$PROXY_PORT" "$ORIGIN_URL" \
  2>"$TMP/warmup-proxy.log" || true
wait_file "$PROXY_PID" "$PROXY_ROOT" morvalen-proxy "$TMP/proxy.log"
PROXY_ARGS=(-x "http://127.0.0.1:$PROXY_PORT" --cacert "$PROXY_ROOT")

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

URLS="$TMP/urls.conf"
for ((i = 1; i <= REQUESTS; i++)); do
  printf 'url = "%s?%d"\noutput = "/dev/null"\n' "$ORIGIN_URL" "$i"
done >"$URLS"

declare -A RPS OK SECS VERSIONS
run_load() {
  local name=$1 start end; shift
  echo "  $name: $REQUESTS requests, $STREAMS streams at once ..." >&2
  start=$(date +%s.%N)
  timeout 900 curl -sS --http2 -Z --parallel-max "$STREAMS" --max-time 60 \
    -w '%{http_code} %{http_version}\n' "$@" -K "$URLS" >"$TMP/codes-$name" 2>"$TMP/curl-$name.err" || true
  end=$(date +%s.%N)
  OK[$name]=$(grep -c '^200 ' "$TMP/codes-$name" || true)
  VERSIONS[$name]=$(awk '{ print $2 }' "$TMP/codes-$name" | sort | uniq -c | awk '{ printf "%s%s x HTTP/%s", sep, $1, $2; sep = ", " }')
  SECS[$name]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  RPS[$name]=$(awk -v n="$REQUESTS" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
  if [ "${OK[$name]}" -ne "$REQUESTS" ]; then
    echo "  $name: only ${OK[$name]} of $REQUESTS answers were 200; first curl errors:" >&2
    sort "$TMP/curl-$name.err" | uniq -c | sort -rn | head -n 5 >&2 || true
  fi
}

echo "Origin nginx (TLS, h2) 127.0.0.1:$ORIGIN_PORT, morvalen-proxy :$PROXY_PORT, mitmdump :$MITM_PORT; $(nproc) CPUs" >&2
run_load direct "${DIRECT_ARGS[@]}"
run_load proxy "${PROXY_ARGS[@]}"
run_load mitmdump "${MITM_ARGS[@]}"
kill -0 "$PROXY_PID" 2>/dev/null || { echo "morvalen-proxy died under load; log:" >&2; tail -n 20 "$TMP/proxy.log" >&2; exit 1; }

echo
echo "HTTPS over HTTP/2, ${BODY_BYTES}-byte body, curl --http2 -Z --parallel-max $STREAMS, $REQUESTS requests per run"
printf '%-22s %8s %11s %11s  %s\n' "run" "seconds" "200s" "requests/s" "spoken"
for pair in "direct nginx:direct" "via morvalen-proxy:proxy" "via mitmdump:mitmdump"; do
  name=${pair#*:}
  printf '%-22s %8s %11s %11s  %s\n' "${pair%%:*}" "${SECS[$name]}" "${OK[$name]}/$REQUESTS" "${RPS[$name]}" "${VERSIONS[$name]}"
done
echo

MISSES=0
report() {
  local label=$1 a=$2 b=$3 target=$4 ratio mark=PASS
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
  awk -v v="$ratio" -v t="$target" 'BEGIN { exit !(v >= t) }' || { mark=MISS; MISSES=$((MISSES + 1)); }
  printf '%-38s %8s x  (target >= %s x)  %s\n' "$label" "$ratio" "$target" "$mark"
}
report "HTTP/2 requests/s proxy / mitmdump" "${RPS[proxy]}" "${RPS[mitmdump]}" 4
report "HTTP/2 requests/s proxy / direct" "${RPS[proxy]}" "${RPS[direct]}" 0.4
for name in direct proxy mitmdump; do
  [ "${OK[$name]}" -eq "$REQUESTS" ] || { echo "note: $name had failed transfers: not a valid measurement"; MISSES=$((MISSES + 1)); }
done
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
