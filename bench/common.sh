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
