#!/usr/bin/env bash
# Fails when a source file of one layer includes a header of a layer above it.
# Usage: scripts/check-layers.sh SRC_DIR
# (Plain bash 3: the macOS system shell has no associative arrays.)
set -euo pipefail
src=${1:?source folder}

# What each layer may include besides itself.
allowed() {
  case $1 in
    platform) echo "" ;;
    rules) echo "platform" ;;
    proxy) echo "platform rules" ;;
    certificates | storage) echo "platform rules proxy" ;;
    security) echo "platform rules proxy storage" ;;
    session) echo "platform rules proxy storage security" ;;
    core) echo "platform rules proxy certificates storage security session" ;;
    setup) echo "platform rules proxy certificates" ;;
    cli | app) echo "platform rules proxy certificates storage security session core setup" ;;
    *) return 1 ;;
  esac
}

status=0
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  below=$(allowed "$layer") || continue
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#[[:space:]]*include "([a-z]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$layer" ] && continue
    allowed "$target" >/dev/null || continue  # not a layer (a third-party folder)
    if [[ " $below " != *" $target "* ]]; then
      echo "$file:$line: $layer must not include $target ($text)" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "[a-z]+/' "$dir" || true)
done
exit $status
