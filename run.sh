#!/usr/bin/env bash
# Installs what is missing, builds, and starts Morvalen Proxy.
# Without a display it runs headless; extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}"

# A build folder of its own: test.sh's build/ keeps its tests switched on.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVALEN_BUILD_TESTS=OFF >/dev/null
cmake --build build-run --target morvalen-proxy

exec build-run/morvalen-proxy --headless "$@"
