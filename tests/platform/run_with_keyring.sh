#!/usr/bin/env bash
# Runs a command against a throwaway Secret Service: a private D-Bus session bus with a freshly
# unlocked gnome-keyring whose files live in a temporary HOME, so no real keyring is ever touched.
# The command sees MORVALEN_TEST_KEYRING=1 when the keyring came up; tests that need it skip
# otherwise. The command's exit status is the script's.
#
# Usage: run_with_keyring.sh COMMAND [ARG...]
set -uo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvalen-keyring.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL MORVALEN_TEST_KEYRING

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "run_with_keyring: dbus-run-session or gnome-keyring-daemon missing; running without a keyring" >&2
    "$@"
    exit $?
fi

# The keyring daemon leaves when the session bus it serves goes away with dbus-run-session.
dbus-run-session -- bash -c '
    if printf test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null; then
        export MORVALEN_TEST_KEYRING=1
    else
        echo "run_with_keyring: gnome-keyring-daemon did not start; running without a keyring" >&2
    fi
    exec "$@"
' run_with_keyring "$@"
