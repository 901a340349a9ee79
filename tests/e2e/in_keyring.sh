#!/usr/bin/env bash
# Runs a command with an unlocked login keyring of its own on the current
# session bus (run it inside tests/app/run_with_display.sh, which gives a
# private bus and home), so that the program under test keeps its token in a
# real Secret Service. The password is not empty: with none the daemon asks
# for one on screen and every store fails.
# Usage: in_keyring.sh COMMAND [ARGS...]
set -euo pipefail

eval "$(printf '%s' 'quenvar-prueba' | gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}
cleanup() {
  if [[ -n $keyring_pid ]]; then kill "$keyring_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

status=0
"$@" || status=$?
exit "$status"
