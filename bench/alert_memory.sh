#!/usr/bin/env bash
# Memory of the headless program with the security monitor on and off, on the same traffic:
# BENCH_UPLOADS uploads of BENCH_UPLOAD_MIB random bytes, each carrying a fake AWS key (one alert
# each) and look-alikes of personal data, one after another through `--security alert` and
# through `--security off`. Prints the peak resident memory (VmHWM) of each run, their ratio
# against the target (monitor on within 10 % of off), the alert bytes kept in the database, and
# the peak of a restart of each run with no traffic (the monitored one loads its stored alerts).
#
#   bench/alert_memory.sh                               # 30 uploads of 10 MiB
#   BENCH_UPLOADS=5 BENCH_UPLOAD_MIB=4 bench/alert_memory.sh   # a quick run
#   BENCH_PROXY_BIN=build/morvalen-proxy ...            # measure this binary instead of a Release build
#   BENCH_IDLE_SECONDS=10 ...                           # how long the restart is watched
#   BENCH_STRICT=1 ...                                  # exit 1 when the target is missed
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
UPLOADS="${BENCH_UPLOADS:-30}"
UPLOAD_MIB="${BENCH_UPLOAD_MIB:-10}"
IDLE_SECONDS="${BENCH_IDLE_SECONDS:-10}"
for var in UPLOADS UPLOAD_MIB IDLE_SECONDS; do
  [[ "${!var}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$var must be a positive number" >&2; exit 2; }
done
# Proxy settings from the environment (NO_PROXY especially) would bypass -x for localhost.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy

# --- packages and build ---------------------------------------------------------------
# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" curl python3 procps iproute2 coreutils time

# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary alert-memory "${BENCH_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-bench-alerts
# shellcheck source=common.sh
source "$BENCH_DIR/common.sh"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- the uploads: random bytes, a fake key, look-alikes of an address and numbers ------
UPLOAD_FILE="$TMP/upload.bin"
python3 - "$UPLOAD_FILE" "$UPLOAD_MIB" <<'EOF'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
generator = random.Random(20250601)
size = mib << 20
data = bytearray(generator.randbytes(1 << 20)) * mib
key = b"AKIA" + b"QYLPMN3K7RZT4WBD"
data[size // 3 : size // 3 + 40] = b" S@0.FQ ops@acme-corp.io 078-05-1120 ".ljust(40)
data[size // 2 : size // 2 + 30] = (b" aws=" + key + b" ").ljust(30)
open(path, "wb").write(data)
EOF

SINK_PORT=$(free_port)
python3 "$BENCH_DIR/upload_sink.py" "$SINK_PORT" 2>"$TMP/upload-sink.log" &
STARTED_PIDS+=($!)
wait_listening "$!" "$SINK_PORT" "upload sink" "$TMP/upload-sink.log"

# run_proxy NAME MODE: starts the headless program under GNU time (its peak resident memory,
# shutdown included, goes to $TMP/NAME/peak-kib) on a home of its own: no Secret Service, no
# feeds from outside (every feed server is the sink). Sets PROXY_PID (the program) and
# PROXY_PORT.
run_proxy() {
  local home="$TMP/$1" mode=$2
  mkdir -p "$home/home" "$home/config/morvalen-proxy"
  local sink="http://127.0.0.1:$SINK_PORT"
  printf '{"threatFeeds.urlhausServer":"%s","threatFeeds.phishTankServer":"%s","threatFeeds.openPhishServer":"%s","threatFeeds.safeBrowsingServer":"%s"}\n' \
    "$sink" "$sink" "$sink" "$sink" >"$home/config/morvalen-proxy/settings.json"
  PROXY_PORT=$(free_port)
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" DBUS_SESSION_BUS_ADDRESS=disabled: \
    /usr/bin/time -f %M -o "$home/peak-kib" \
    "$PROXY_BIN" --headless --port "$PROXY_PORT" --security "$mode" >"$home/proxy.log" 2>&1 &
  local timer=$!
  STARTED_PIDS+=("$timer")
  wait_listening "$timer" "$PROXY_PORT" "morvalen-proxy" "$home/proxy.log"
  PROXY_PID=$(pgrep -P "$timer")
}

# stop_proxy NAME: stops the program (it finishes its records first) and sets PEAK_KIB.
stop_proxy() {
  local timer
  timer=$(ps -o ppid= -p "$PROXY_PID" | tr -d ' ')
  kill -TERM "$PROXY_PID"
  wait "$timer" || true
  PEAK_KIB=$(cat "$TMP/$1/peak-kib")
}

# upload_all: sends the uploads one after another; fails on any answer but 200.
upload_all() {
  local i code
  for ((i = 1; i <= UPLOADS; i++)); do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 300 -x "http://127.0.0.1:$PROXY_PORT" \
      -H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary "@$UPLOAD_FILE" \
      "http://127.0.0.1:$SINK_PORT/upload/$i")
    [ "$code" = 200 ] || { echo "upload $i answered $code" >&2; tail -n 20 "$TMP"/*/proxy.log >&2; exit 1; }
  done
}

echo "Uploads: $UPLOADS x $UPLOAD_MIB MiB, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
run_proxy off off
upload_all
stop_proxy off
OFF_KIB=$PEAK_KIB
run_proxy alert alert
upload_all
stop_proxy alert
ALERT_KIB=$PEAK_KIB
ALERTS=$(grep -c '^ALERT ' "$TMP/alert/proxy.log" || true)
PII=$(grep -c '^ALERT .*PII Leak' "$TMP/alert/proxy.log" || true)
RECORDED=$(grep -c ' POST http' "$TMP/alert/proxy.log" || true)
read -r STORED_ALERTS ALERT_BYTES < <(python3 - "$TMP/alert/home/.morvalen-proxy/transactions.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
count, size = db.execute(
    "SELECT count(*), coalesce(sum(length(CAST(request_body AS BLOB))), 0) + "
    "coalesce(sum(length(CAST(request_headers AS BLOB))), 0) + "
    "coalesce(sum(length(CAST(response_body AS BLOB))), 0) FROM security_alerts").fetchone()
print(count, size)
PY
)

# Each run again, on its own data, with no traffic: the monitored one lists its stored alerts,
# both list their history file.
for mode in off alert; do
  mv "$TMP/$mode/proxy.log" "$TMP/$mode/first-run.log"
  run_proxy "$mode" "$mode"
  sleep "$IDLE_SECONDS"  # a window to watch, not a hand-over: the figure is the peak within it
  stop_proxy "$mode"
  printf -v "RESTART_${mode^^}_KIB" '%s' "$PEAK_KIB"
done

RATIO=$(awk -v a="$ALERT_KIB" -v o="$OFF_KIB" 'BEGIN { printf "%.3f", a / o }')
VERDICT=$(awk -v r="$RATIO" 'BEGIN { print (r <= 1.10) ? "PASS" : "MISS" }')
printf '%-40s %s\n' "run" "peak RSS"
printf '%-40s %7s MiB\n' "--security off" "$(mib "$OFF_KIB")"
printf '%-40s %7s MiB\n' "--security alert" "$(mib "$ALERT_KIB")"
printf '%-40s %7s MiB\n' "restart of the off run, ${IDLE_SECONDS} s idle" "$(mib "$RESTART_OFF_KIB")"
printf '%-40s %7s MiB\n' "restart of the alert run, ${IDLE_SECONDS} s idle" "$(mib "$RESTART_ALERT_KIB")"
echo "alert / off: $RATIO (target <= 1.10: $VERDICT)"
echo "exchanges recorded: $RECORDED; alerts printed: $ALERTS (personal data: $PII); stored: $STORED_ALERTS, excerpt bytes in the database: $ALERT_BYTES"
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$VERDICT" != PASS ]; then exit 1; fi
