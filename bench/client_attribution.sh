#!/usr/bin/env bash
# What naming the program behind each client connection costs: new client connections per
# second (every request on a connection of its own) and keep-alive requests per second through
# two morvalen-proxy runs side by side, one looking the client up (the default) and one with
# --no-process-lookup, in one run. Prints a table and the ratios with PASS/MISS.
#
#   bench/client_attribution.sh [PROXY_BINARY]   # 16 connections, 10 s per run
#   BENCH_DURATION=5 BENCH_CONNECTIONS=32 bench/client_attribution.sh
#   BENCH_STRICT=1 ...                            # exit 1 when a target is missed
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
DURATION="${BENCH_DURATION:-10}"
CONNECTIONS="${BENCH_CONNECTIONS:-16}"
THREADS=2
[[ "$DURATION" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_DURATION must be a positive number of seconds" >&2; exit 2; }
[[ "$CONNECTIONS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_CONNECTIONS must be a positive number" >&2; exit 2; }
(( CONNECTIONS >= THREADS )) || THREADS=$CONNECTIONS

# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" nginx wrk procps iproute2 curl python3 coreutils

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary client-attribution "${1:-}"
BENCH_TMP_PREFIX=morvalen-attribution
source "$BENCH_DIR/common.sh"

# --- origin: nginx --------------------------------------------------------------------
ORIGIN_PORT=$(free_port)
mkdir -p "$TMP/www"
head -c 100 /dev/zero | tr '\0' 'x' >"$TMP/www/file"
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
sed -e "s|@TMP@|$TMP|g" -e "s|@PORT@|$ORIGIN_PORT|g" -e "s|@USER_LINE@|$USER_LINE|" \
  "$BENCH_DIR/nginx.conf.in" >"$TMP/nginx.conf"
nginx -p "$TMP" -c "$TMP/nginx.conf" -e "$TMP/nginx-error.log" 2>"$TMP/nginx-stderr.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" nginx "$TMP/nginx-stderr.log"
ORIGIN_URL="http://127.0.0.1:$ORIGIN_PORT/file"

# --- the two proxies ------------------------------------------------------------------
# start_proxy NAME [ARGS...]: sets PORT_<NAME>.
start_proxy() {
  local name=$1; shift
  local port; port=$(free_port)
  mkdir -p "$TMP/home-$name"
  HOME="$TMP/home-$name" XDG_CONFIG_HOME="$TMP/home-$name/.config" \
    "$PROXY_BIN" --headless --port "$port" "$@" >/dev/null 2>"$TMP/$name.log" &
  STARTED_PIDS+=($!)
  wait_listening "$!" "$port" "morvalen-proxy ($name)" "$TMP/$name.log"
  printf -v "PORT_$name" '%s' "$port"
}
start_proxy on
start_proxy off --no-process-lookup

# --- load -----------------------------------------------------------------------------
declare -A RPS ERRS
run_wrk() {
  local name=$1 port=$2; shift 2
  local out line kv
  echo "  $name ..." >&2
  out=$(BENCH_ABSOLUTE_URL="$ORIGIN_URL" timeout $((DURATION + 60)) \
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --timeout 5s -s "$BENCH_DIR/wrk_report.lua" "$@" \
    "http://127.0.0.1:$port/" 2>&1) || { echo "wrk failed for $name:" >&2; echo "$out" >&2; exit 1; }
  line=$(grep '^WRK_RESULT ' <<<"$out") || { echo "no result from wrk for $name:" >&2; echo "$out" >&2; exit 1; }
  local -A f=()
  for kv in ${line#WRK_RESULT }; do f[${kv%%=*}]=${kv#*=}; done
  RPS[$name]=${f[rps]}
  ERRS[$name]=$((f[connect] + f[read] + f[write] + f[status] + f[timeout]))
}

echo "Origin nginx :$ORIGIN_PORT, morvalen-proxy with lookup :$PORT_on, without :$PORT_off" >&2
echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s per run; $(nproc) CPUs" >&2
# Alternated, so that a slower moment of the machine does not fall on one side only.
run_wrk close-off "$PORT_off" -H "Connection: close"
run_wrk close-on "$PORT_on" -H "Connection: close"
run_wrk keepalive-off "$PORT_off"
run_wrk keepalive-on "$PORT_on"

# Every new connection was looked up: the last exchange names wrk.
NAMED=$(HOME="$TMP/home-on" "$PROXY_BIN" search --limit 1 process:wrk 2>/dev/null | wc -l)

# --- report ---------------------------------------------------------------------------
echo
printf '%-48s %14s %8s\n' "run" "per second" "errors"
printf '%-48s %14s %8s\n' "new connections, lookup off" "${RPS[close-off]}" "${ERRS[close-off]}"
printf '%-48s %14s %8s\n' "new connections, lookup on" "${RPS[close-on]}" "${ERRS[close-on]}"
printf '%-48s %14s %8s\n' "keep-alive requests, lookup off" "${RPS[keepalive-off]}" "${ERRS[keepalive-off]}"
printf '%-48s %14s %8s\n' "keep-alive requests, lookup on" "${RPS[keepalive-on]}" "${ERRS[keepalive-on]}"
echo

MISSES=0
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
verdict() {
  local ok mark=PASS
  ok=$(awk -v v="$2" -v t="$4" 'BEGIN { print (v >= t) }')
  [ "$ok" = 1 ] || { mark=MISS; MISSES=$((MISSES + 1)); }
  printf '%-44s %8s x (target >= %s x)  %s\n' "$1" "$2" "$4" "$mark"
}
verdict "new connections/s, lookup on / off" "$(ratio "${RPS[close-on]}" "${RPS[close-off]}")" ">=" 0.9
verdict "keep-alive requests/s, lookup on / off" "$(ratio "${RPS[keepalive-on]}" "${RPS[keepalive-off]}")" ">=" 0.95
[ "$NAMED" = 1 ] || { echo "the lookup named no exchange after wrk: MISS"; MISSES=$((MISSES + 1)); }

if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$MISSES" -gt 0 ]; then exit 1; fi
exit 0
