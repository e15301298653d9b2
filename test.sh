#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest:
# once in a normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_TEST_PACKAGES[@]}"

# An independent HAR 1.2 schema validator for the export tests.
if [ ! -d .tools/node_modules/har-validator ]; then
  # Some Node.js builds bring npm themselves; Debian's ships it separately.
  command -v npm >/dev/null || scripts/ensure-packages.sh npm
  npm install --prefix .tools --no-audit --no-fund --no-save har-validator@5.1.5 >/dev/null
fi

jobs=$(nproc)

echo "== Build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVALEN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
