#!/usr/bin/env bash
# Fails when a source file of one layer includes a header of a layer above it.
# Usage: scripts/check-layers.sh SRC_DIR
set -euo pipefail
src=${1:?source folder}

# What each layer may include besides itself.
declare -A allowed=(
  [platform]=""
  [proxy]="platform"
  [certificates]="platform proxy"
  [storage]="platform proxy"
  [security]="platform proxy storage"
  [session]="platform proxy storage security"
  [core]="platform proxy certificates storage security session"
  [cli]="platform proxy certificates storage security session core"
  [app]="platform proxy certificates storage security session core"
)

status=0
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || continue
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$layer" ] && continue
    [ -d "$src/$target" ] || continue  # not a layer (a third-party folder)
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "$file:$line: $layer must not include $target ($text)" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "[a-z]+/' "$src/$layer" || true)
done
exit $status
