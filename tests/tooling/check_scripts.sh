#!/usr/bin/env bash
# Checks that ./test.sh cannot pass without running tests: every ctest call fails on an empty
# test list, test.sh switches the tests on, and run.sh builds in a folder of its own.
# Usage: check_scripts.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The script's commands with their continuation lines joined, comments left out.
commands=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$source_dir/test.sh" | grep -vE '^\s*#')

ctest_calls=$(grep -E '\bctest ' <<< "$commands")
[ -n "$ctest_calls" ] || fail "test.sh runs no ctest"
while IFS= read -r line; do
  [[ $line == *--no-tests=error* ]] || fail "ctest without --no-tests=error: $line"
done <<< "$ctest_calls"

while IFS= read -r line; do
  [[ $line == *-DMORVALEN_BUILD_TESTS=ON* ]] || fail "test.sh configures without the tests: $line"
done < <(grep -E 'cmake -S' <<< "$commands")

run_folder=$(grep -oE -- '-B [^ ]+' "$source_dir/run.sh" | head -n1 | cut -d' ' -f2)
[ -n "$run_folder" ] || fail "run.sh names no build folder"
for test_folder in $(grep -oE -- '-B [^ ]+' "$source_dir/test.sh" | cut -d' ' -f2); do
  [ "$test_folder" != "$run_folder" ] || fail "run.sh and test.sh share $run_folder"
done

# The option does what it promises with this ctest: an empty build folder is an error.
empty=$(mktemp -d)
if ctest --test-dir "$empty" --no-tests=error >/dev/null 2>&1; then
  fail "ctest --no-tests=error passed with no tests"
fi
rm -rf "$empty"

[ "$failed" -eq 0 ] && echo "scripts run every test"
exit "$failed"
