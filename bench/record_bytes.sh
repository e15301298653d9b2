#!/usr/bin/env bash
# What recording binary bodies costs, through the real headless program on loopback:
#   1. one 64 MiB random upload through the proxy: the client's time, the time until the exchange
#      is in the database, the proxy's peak RSS, and whether the stored body equals the upload;
#   2. a `har` export of 1,000 binary exchanges (64 KiB random uploads, echoed back): time, peak
#      RSS of the exporting process, file size, and whether every body in the HAR decodes to
#      the bytes sent.
#
#   bench/record_bytes.sh                    # 1,000 exchanges of 64 KiB
#   BENCH_EXCHANGES=200 bench/record_bytes.sh
set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$BENCH_DIR/.." && pwd)"
EXCHANGES="${BENCH_EXCHANGES:-1000}"
[[ "$EXCHANGES" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_EXCHANGES must be a positive number" >&2; exit 2; }

# shellcheck source=ensure_packages.sh
source "$BENCH_DIR/ensure_packages.sh"
# shellcheck source=../scripts/packages.sh
source "$ROOT/scripts/packages.sh"
ensure_packages "${MORVALEN_BUILD_PACKAGES[@]}" curl python3 procps iproute2 time coreutils

# BENCH_PROXY_BIN measures another build (for example build/morvalen-proxy) without building.
# shellcheck source=proxy_binary.sh
source "$BENCH_DIR/proxy_binary.sh"
proxy_binary record-bytes "${BENCH_PROXY_BIN:-}"

BENCH_TMP_PREFIX=morvalen-record source "$BENCH_DIR/common.sh"
export HOME="$TMP/home"
mkdir -p "$HOME"

# --- origin: echoes each body back ------------------------------------------------------
ORIGIN_PORT=$(free_port)
/usr/bin/python3 "$BENCH_DIR/echo_origin.py" "$ORIGIN_PORT" >"$TMP/origin.log" 2>&1 &
STARTED_PIDS+=($!)
wait_listening "$!" "$ORIGIN_PORT" "echo origin" "$TMP/origin.log"

# --- the proxy ------------------------------------------------------------------------
PROXY_PORT=$(free_port)
"$PROXY_BIN" --headless --port "$PROXY_PORT" --security off >"$TMP/proxy.log" 2>&1 &
PROXY_PID=$!
STARTED_PIDS+=($PROXY_PID)
wait_listening "$PROXY_PID" "$PROXY_PORT" morvalen-proxy "$TMP/proxy.log"

stored_count() { "$PROXY_BIN" search --limit 1000000 2>/dev/null | wc -l; }
now_ms() { date +%s%3N; }

# --- 1. one 64 MiB binary upload ------------------------------------------------------
head -c $((64 * 1024 * 1024)) /dev/urandom >"$TMP/upload.bin"
before=$(stored_count)
start=$(now_ms)
curl -sS --noproxy '' -x "http://127.0.0.1:$PROXY_PORT" --data-binary "@$TMP/upload.bin" \
  -H 'Content-Type: application/octet-stream' -o "$TMP/echoed.bin" "http://127.0.0.1:$ORIGIN_PORT/upload"
client_ms=$(( $(now_ms) - start ))
for ((i = 0; i < 600; i++)); do
  [ "$(stored_count)" -gt "$before" ] && break
  sleep 0.05
done
stored_ms=$(( $(now_ms) - start ))
peak_kib=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$PROXY_PID/status")
id=$("$PROXY_BIN" search --limit 1 2>/dev/null | awk '{ print $1 }')
"$PROXY_BIN" har "path:/upload" -o "$TMP/one.har" 2>/dev/null
same=$(/usr/bin/python3 - "$TMP/one.har" "$TMP/upload.bin" <<'PY'
import base64, json, sys
har = json.load(open(sys.argv[1]))
sent = open(sys.argv[2], "rb").read()
post = har["log"]["entries"][-1]["request"]["postData"]
body = base64.b64decode(post["text"]) if post.get("encoding") == "base64" else post["text"].encode()
print("yes" if body == sent else "NO")
PY
)
cmp -s "$TMP/upload.bin" "$TMP/echoed.bin" && relayed=yes || relayed=NO

# --- 2. HAR export of many binary exchanges -------------------------------------------
head -c $((64 * 1024)) /dev/urandom >"$TMP/small.bin"
# Options hold for one URL only (`next`): the data would otherwise add up from URL to URL.
for ((i = 0; i < EXCHANGES; i++)); do
  (( i == 0 )) || printf 'next\n'
  printf 'proxy = "http://127.0.0.1:%s"\n' "$PROXY_PORT"
  printf 'url = "http://127.0.0.1:%s/small/%d"\n' "$ORIGIN_PORT" "$i"
  printf 'data-binary = "@%s"\n' "$TMP/small.bin"
  printf 'header = "Content-Type: application/octet-stream"\n'
  printf 'output = "/dev/null"\n'
done >"$TMP/curl.cfg"
curl -sS --no-progress-meter --parallel --parallel-max 16 -K "$TMP/curl.cfg"
target=$(( before + 1 + EXCHANGES ))
for ((i = 0; i < 600; i++)); do
  [ "$(stored_count)" -ge "$target" ] && break
  sleep 0.1
done
export_start=$(now_ms)
/usr/bin/time -f '%M' -o "$TMP/har-rss" "$PROXY_BIN" har "path:/small" -o "$TMP/many.har" 2>>"$TMP/har.log"
export_ms=$(( $(now_ms) - export_start ))
har_kib=$(tail -n 1 "$TMP/har-rss")
har_mib=$(du -m "$TMP/many.har" | cut -f1)
checked=$(/usr/bin/python3 - "$TMP/many.har" "$TMP/small.bin" <<'PY'
import base64, json, sys
har = json.load(open(sys.argv[1]))
sent = open(sys.argv[2], "rb").read()
entries = har["log"]["entries"]
good = 0
for entry in entries:
    post = entry["request"]["postData"]
    content = entry["response"]["content"]
    request = base64.b64decode(post["text"]) if post.get("encoding") == "base64" else post["text"].encode()
    response = base64.b64decode(content["text"]) if content.get("encoding") == "base64" else content["text"].encode()
    good += request == sent and response == sent
print(f"{good}/{len(entries)}")
PY
)

echo
echo "Recording binary bodies ($PROXY_BIN, loopback)"
printf '  64 MiB random upload: client %d ms, in the database after %d ms, proxy peak RSS %d MiB\n' \
  "$client_ms" "$stored_ms" $(( peak_kib / 1024 ))
printf '    relayed byte for byte: %s; stored body equals the upload (via har): %s (id %s)\n' \
  "$relayed" "$same" "$id"
printf '  har export of %d binary exchanges (64 KiB each way): %d ms, exporter peak RSS %d MiB, %d MiB file\n' \
  "$EXCHANGES" "$export_ms" $(( har_kib / 1024 )) "$har_mib"
printf '    entries whose both bodies decode to the bytes sent: %s\n' "$checked"
