#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for the given number of seconds,
# growing its corpus in fuzz/corpus/<target>, then keeps only the inputs that add coverage.
# Crashes are written to fuzz/findings/.
# Usage: fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}" clang libclang-rt-dev

cmake -S . -B fuzz/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVALEN_FUZZ=ON -DMORVALEN_BUILD_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(request_decoder response_decoder connect_target transaction_json pattern_detector feed_csv
    websocket_frames grpc_messages http2_frames)
fi
for target in "${targets[@]}"; do
  cmake --build fuzz/build --target "fuzz_${target}"
done

mkdir -p fuzz/findings
for target in "${targets[@]}"; do
  echo "== ${target}: ${seconds} s"
  fuzz/build/fuzz/fuzz_${target} -max_total_time="${seconds}" -print_final_stats=1 \
    -artifact_prefix="fuzz/findings/${target}-" "fuzz/corpus/${target}"
done

# Keep only the inputs that add coverage, so the saved corpora stay small and their replay under
# ctest stays fast.
for target in "${targets[@]}"; do
  minimized=$(mktemp -d)
  fuzz/build/fuzz/fuzz_${target} -merge=1 "$minimized" "fuzz/corpus/${target}" >/dev/null 2>&1
  rm -rf "fuzz/corpus/${target}"
  mv "$minimized" "fuzz/corpus/${target}"
  chmod 755 "fuzz/corpus/${target}"
  echo "== ${target}: $(ls "fuzz/corpus/${target}" | wc -l) inputs kept"
done
