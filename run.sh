#!/usr/bin/env bash
# Installs what is missing, builds, and starts Morvalen Proxy: the desktop program when there is
# a display, headless otherwise (or when --headless is given). Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_RUNTIME_PACKAGES[@]}"

# A build folder of its own: test.sh's build/ keeps its tests switched on.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVALEN_BUILD_TESTS=OFF >/dev/null

headless=1
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=0; fi
for argument in "$@"; do
  if [ "$argument" = "--headless" ]; then headless=1; fi
done

if [ "$headless" -eq 1 ]; then
  cmake --build build-run --target morvalen-proxy
  # --headless is given once, whether or not the caller gave it.
  arguments=()
  for argument in "$@"; do
    if [ "$argument" != "--headless" ]; then arguments+=("$argument"); fi
  done
  exec build-run/morvalen-proxy --headless "${arguments[@]}"
fi
cmake --build build-run --target morvalen-proxy-desktop
exec build-run/morvalen-proxy-desktop "$@"
