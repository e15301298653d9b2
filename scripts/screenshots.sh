#!/usr/bin/env bash
# Writes screenshots of the desktop program with captured traffic into docs/screenshots/, taken
# on a virtual X display (Xvfb) so that fonts and colours are those a user sees.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages.sh "${MORVALEN_BUILD_PACKAGES[@]}" "${MORVALEN_RUNTIME_PACKAGES[@]}" "${MORVALEN_TEST_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_BUILD_TESTS=ON >/dev/null
cmake --build build --target desktop_screenshots
mkdir -p docs/screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" \
  build/tests/desktop_screenshots "$PWD/docs/screenshots"
ls -1 docs/screenshots
