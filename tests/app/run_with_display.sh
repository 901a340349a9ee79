#!/usr/bin/env bash
# Runs a command as on a desktop of its own: a throw-away home and runtime
# folder, a private session bus (dbus-run-session), a virtual display (Xvfb)
# and a notification daemon (dunst) whose history tests can read with
# dunstctl. The command's exit status is this script's.
# Usage: run_with_display.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z ${QUENVAR_DISPLAY_SESSION:-} ]]; then
  export QUENVAR_DISPLAY_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset APPDATA LOCALAPPDATA WAYLAND_DISPLAY
# Quiet GTK's accessibility bridge and settings store, which have no desktop here.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory MESA_SHADER_CACHE_DISABLE=true
# Nothing the program does may reach a real server.
export QUENVAR_SERVER_URL=http://127.0.0.1:9 QUENVAR_CONSOLE_URL=http://127.0.0.1:9
# The update check 3 s after start must not leave the machine: port 9 of the
# loopback refuses at once.
export QUENVAR_UPDATE_URL=https://127.0.0.1:9/latest.json

dunst_pid=
xvfb_pid=
cleanup() {
  for pid in $dunst_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The display server picks a free display number itself (-displayfd), so that
# several of these sessions can start at the same moment (ctest -j).
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  if [[ -s $work/display ]]; then break; fi
  sleep 0.1
done
if [[ ! -s $work/display ]]; then
  echo "run_with_display: the virtual display did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset XAUTHORITY

# Asked without starting anything: a daemon started by the bus itself would
# not know the display.
notifications_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'
}
dunst >"$work/dunst.log" 2>&1 &
dunst_pid=$!
for _ in $(seq 100); do
  if notifications_owned; then break; fi
  sleep 0.1
done
if ! notifications_owned; then
  echo "run_with_display: the notification daemon did not start" >&2
  cat "$work/dunst.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
