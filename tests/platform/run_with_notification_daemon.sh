#!/usr/bin/env bash
# Runs a command against a throwaway notification server: a private D-Bus session bus with
# python3-dbusmock's notification daemon, which records every call it gets, so no real desktop
# ever shows anything. The command sees MORVALEN_TEST_NOTIFICATION_DAEMON=1 when the server came
# up; tests that need it skip otherwise. The command's exit status is the script's.
#
# Usage: run_with_notification_daemon.sh COMMAND [ARG...]
set -uo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvalen-notify.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS MORVALEN_TEST_NOTIFICATION_DAEMON

# Debian's module, whatever python3 comes first on PATH.
python=/usr/bin/python3
if ! command -v dbus-run-session >/dev/null || ! command -v gdbus >/dev/null ||
    ! "$python" -c 'import dbusmock' 2>/dev/null; then
    echo "run_with_notification_daemon: dbus-run-session, gdbus or python3-dbusmock missing; running without a server" >&2
    "$@"
    exit $?
fi

dbus-run-session -- bash -c '
    python=$1
    shift
    "$python" -m dbusmock --template notification_daemon >/dev/null 2>&1 &
    daemon=$!
    if gdbus wait --session --timeout 30 org.freedesktop.Notifications; then
        export MORVALEN_TEST_NOTIFICATION_DAEMON=1
    else
        echo "run_with_notification_daemon: the mock daemon did not start; running without a server" >&2
    fi
    "$@"
    status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit $status
' run_with_notification_daemon "$python" "$@"
