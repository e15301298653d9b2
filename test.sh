#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest: once in a normal build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and the multi-threaded integration
# tests (proxy, session, cli, certificates) once more under ThreadSanitizer, built with clang.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_RUNTIME_PACKAGES[@]}" "${MORVALEN_TEST_PACKAGES[@]}"

# An independent HAR 1.2 schema validator for the export tests.
if [ ! -d .tools/node_modules/har-validator ]; then
  # Some Node.js builds bring npm themselves; Debian's ships it separately.
  command -v npm >/dev/null || scripts/ensure-packages.sh npm
  npm install --prefix .tools --no-audit --no-fund --no-save har-validator@5.1.5 >/dev/null
fi

jobs=$(nproc)

echo "== Build and test (RelWithDebInfo)"
# Each script has its own build folder (run.sh uses build-run/), and the tests are switched on
# explicitly: a cached MORVALEN_BUILD_TESTS=OFF would otherwise leave ctest nothing to run.
# --no-tests=error makes an empty test list a failure instead of a silent success.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
# The desktop program's tests run in the normal build only: Qt's own libraries are not built
# with the sanitizers.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVALEN_SANITIZE=ON \
  -DMORVALEN_BUILD_DESKTOP=OFF -DMORVALEN_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

echo "== Build and test the integration tests under ThreadSanitizer (clang)"
scripts/ensure-packages.sh clang libclang-rt-dev
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_TSAN=ON \
  -DMORVALEN_BUILD_DESKTOP=OFF -DMORVALEN_BUILD_TESTS=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-tsan -j "$jobs" --target morvalen-proxy tests_proxy tests_session tests_cli tests_certificates
# The suppressions cover uninstrumented third-party code only; the path is absolute so that
# the proxy processes the tests start find it too.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --no-tests=error -L 'proxy|session|cli|certificates' \
  --output-on-failure -j "$jobs"
