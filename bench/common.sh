# Process bookkeeping shared by the benchmark scripts: a temporary folder, processes stopped on
# exit or Ctrl-C, free loopback ports and a bounded wait for a listener. Sourced, not run.
# --- process bookkeeping --------------------------------------------------------------
TMP="$(mktemp -d "${TMPDIR:-/tmp}/${BENCH_TMP_PREFIX:-morvalen-bench}.XXXXXX")"
STARTED_PIDS=()

stop_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # called from the traps
cleanup() {
  local pid
  trap - EXIT INT TERM
  for pid in "${STARTED_PIDS[@]}"; do stop_pid "$pid"; done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something listens on 127.0.0.1:$2 and process $1 is still alive (bounded).
wait_listening() {
  local pid=$1 port=$2 name=$3 log=$4 i
  for ((i = 0; i < 300; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name exited during start; log:" >&2; tail -n 20 "$log" >&2 || true; exit 1
    fi
    [ -n "$(ss -Hltn "src 127.0.0.1:$port" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "$name did not listen on 127.0.0.1:$port within 30 s; log:" >&2; tail -n 20 "$log" >&2 || true
  exit 1
}

# Waits (bounded) for a file that process $1 writes.
wait_file() {
  local pid=$1 file=$2 name=$3 log=$4 i
  for ((i = 0; i < 300; i++)); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "$name exited; log:" >&2; tail -n 20 "$log" >&2 || true; exit 1; }
    sleep 0.1
  done
  echo "$name did not write $file within 30 s; log:" >&2; tail -n 20 "$log" >&2 || true
  exit 1
}

# A throw-away test CA in $TMP/pki and a certificate for localhost and 127.0.0.1 signed by it:
# sets PKI and TEST_CA; the origin's files are $PKI/origin-cert.pem and $PKI/origin-key.pem.
make_origin_pki() {
  PKI="$TMP/pki"
  mkdir -p "$PKI"
  TEST_CA="$PKI/test-ca-cert.pem"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$PKI/test-ca-key.pem" -out "$TEST_CA" -days 2 -subj "/CN=Morvalen bench test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >"$PKI/openssl.log" 2>&1
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$PKI/origin-key.pem" -out "$PKI/origin.csr" -subj "/CN=localhost" >>"$PKI/openssl.log" 2>&1
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >"$PKI/origin.ext"
  openssl x509 -req -in "$PKI/origin.csr" -CA "$TEST_CA" -CAkey "$PKI/test-ca-key.pem" \
    -CAcreateserial -days 2 -sha256 -extfile "$PKI/origin.ext" -out "$PKI/origin-cert.pem" \
    >>"$PKI/openssl.log" 2>&1
}
