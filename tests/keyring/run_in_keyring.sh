#!/usr/bin/env bash
# Runs a gtest filter of a test program against a real gnome-keyring: a private
# D-Bus session (dbus-run-session), a throw-away home and runtime folder, and a
# login keyring created and unlocked with a password read from standard input.
# The password must not be empty: with zero bytes the daemon asks a graphical
# prompt instead, and every store fails.
# Usage: run_in_keyring.sh PROGRAM GTEST_FILTER
set -euo pipefail

program=$1
filter=$2

if [[ -z ${QUENVAR_KEYRING_SESSION:-} ]]; then
  export QUENVAR_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

eval "$(printf '%s' 'quenvar-prueba' | gnome-keyring-daemon --unlock --components=secrets)"

export QUENVAR_TEST_SECRET_SERVICE=1
log=$work/log
status=0
"$program" --gtest_filter="$filter" 2>&1 | tee "$log" || status=$?
if ((status != 0)); then exit "$status"; fi
# A filter that matched nothing, or tests that skipped, prove nothing.
if ! grep -Eq '^\[==========\] [1-9][0-9]* tests? from' "$log" || grep -q '^\[  SKIPPED \]' "$log"; then
  echo "run_in_keyring: no Secret Service test ran" >&2
  exit 1
fi
