# Sourced by the benchmarks once ROOT is set.
# proxy_binary NAME [GIVEN]: sets PROXY_BIN to GIVEN (made absolute) when it is not empty, else to
# morvalen-proxy built as Release in build-bench/ (build output in $TMPDIR/morvalen-bench-NAME-build.log).
proxy_binary() {
  local name=$1 given=${2:-}
  if [ -n "$given" ]; then
    PROXY_BIN="$(cd "$(dirname "$given")" && pwd)/$(basename "$given")"
    [ -x "$PROXY_BIN" ] || { echo "not an executable: $given" >&2; exit 2; }
    return
  fi
  local build_dir="$ROOT/build-bench" log="${TMPDIR:-/tmp}/morvalen-bench-$name-build.log"
  PROXY_BIN="$build_dir/morvalen-proxy"
  if [ ! -f "$build_dir/build.ninja" ] && ! cmake -S "$ROOT" -B "$build_dir" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DMORVALEN_BUILD_TESTS=OFF >"$log" 2>&1; then
    tail -n 40 "$log" >&2; echo "configure failed (full log: $log)" >&2; exit 1
  fi
  echo "Building morvalen-proxy (Release) in $build_dir ..." >&2
  if ! cmake --build "$build_dir" --target morvalen-proxy >"$log" 2>&1; then
    tail -n 40 "$log" >&2; echo "build failed (full log: $log)" >&2; exit 1
  fi
}
