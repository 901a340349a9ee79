#!/usr/bin/env bash
# The built windowed program as the user meets it, under run_with_display.sh:
#  - without a display it says so and fails;
#  - a second start shows the running window again and ends with 0, through
#    the session bus and, when the bus is unusable, through the program's own
#    lock and socket;
#  - closing the window only hides it; a stop signal ends the program with 0,
#    also when it comes in the middle of the start.
# Usage: instance_test.sh PROGRAM CLOSE_WINDOW_HELPER
set -uo pipefail

app=$1
close_window=$2
title='Quenvar · Preproducción'
failures=0
pids=()

fail() { echo "FALLO: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits for a condition given as a command, trying TRIES times every STEP seconds.
# Usage: wait_every STEP TRIES COMMAND [ARGS...]
wait_every() {
  local step=$1 tries=$2
  shift 2
  for _ in $(seq "$tries"); do
    if "$@"; then return 0; fi
    sleep "$step"
  done
  return 1
}
# Waits (up to 30 s) for a condition given as a command.
wait_for() { wait_every 0.1 300 "$@"; }

visible_window() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1; }
has_visible_window() { [[ -n $(visible_window) ]]; }
no_visible_window() { [[ -z $(visible_window) ]]; }
is_running() { kill -0 "$1" 2>/dev/null; }
is_gone() { ! kill -0 "$1" 2>/dev/null; }
focused_is() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }

# --- no display -------------------------------------------------------------
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1 >/dev/null)
code=$?
if ((code != 0)) && [[ $err == "error al arrancar Quenvar: "* ]] && (($(printf '%s\n' "$err" | wc -l) == 1)); then
  pass "sin pantalla: código $code, «$err»"
else
  fail "sin pantalla: código $code, salida «$err»"
fi

# --- one instance, through the bus or the program's own guard ----------------
run_instances() {
  local how=$1
  shift
  local log=$HOME/primera-$how.log
  env "$@" "$app" >"$log" 2>&1 &
  local first=$!
  pids+=("$first")
  if ! wait_for has_visible_window; then
    fail "$how: la ventana no aparece"
    cat "$log" >&2
    kill "$first"
    wait "$first"
    return
  fi
  local id
  id=$(visible_window)
  pass "$how: ventana «$title» ($id)"

  "$close_window" "$id"
  if wait_for no_visible_window && is_running "$first"; then
    pass "$how: cerrar la ventana solo la oculta"
  else
    fail "$how: tras cerrar, ventana visible=$(visible_window) o programa terminado"
  fi

  local second_code
  timeout 20 env "$@" "$app" >"$HOME/segunda-$how.log" 2>&1
  second_code=$?
  if ((second_code == 0)); then
    pass "$how: el segundo arranque termina con 0"
  else
    fail "$how: segundo arranque con código $second_code"
    cat "$HOME/segunda-$how.log" >&2
  fi
  if wait_for has_visible_window && [[ $(visible_window) == "$id" ]]; then
    pass "$how: la misma ventana vuelve a verse"
  else
    fail "$how: la ventana no vuelve"
  fi
  if wait_for focused_is "$id"; then
    pass "$how: y tiene el foco"
  else
    fail "$how: sin foco ($(xdotool getwindowfocus))"
  fi
  if ! is_running "$first"; then fail "$how: el primero terminó"; fi

  kill -TERM "$first"
  wait_for is_gone "$first"
  wait "$first"
  local first_code=$?
  if ((first_code == 0)); then
    pass "$how: una señal de parada lo termina con 0"
  else
    fail "$how: terminó con $first_code"
    cat "$log" >&2
  fi
}

run_instances bus
# An address where no bus answers: the program must keep to one instance by itself.
run_instances sin-bus DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus

# --- a stop signal during the start -----------------------------------------
# Sent at the first moment the program can hear it (it catches SIGINT and
# SIGTERM: bits 2 and 15 of SigCgt) and once its page process exists, the
# signal ends the start with 0, as it does later. A background job of this
# shell starts with SIGINT ignored: the program must catch it all the same.
catches_stop_signals() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n $mask ]] && (((16#$mask & 0x4002) == 0x4002))
}
has_child() { [[ -n $(pgrep -P "$1") ]]; }
# Like wait_for, at a finer step: the start is short.
wait_briefly_for() { wait_every 0.01 3000 "$@"; }

stop_during_start() {
  local signal=$1 moment=$2 condition=$3
  "$app" >"$HOME/senal-$signal-$moment.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  if ! wait_briefly_for "$condition" "$pid"; then
    fail "$signal al $moment: el momento no llega"
    kill -KILL "$pid"
    wait "$pid"
    return
  fi
  kill "-$signal" "$pid"
  if ! wait_for is_gone "$pid"; then
    fail "$signal al $moment: el programa sigue en marcha"
    kill -KILL "$pid"
    wait "$pid"
    return
  fi
  wait "$pid"
  local code=$?
  if ((code == 0)); then
    pass "$signal al $moment: termina con 0"
  else
    fail "$signal al $moment: terminó con $code"
    cat "$HOME/senal-$signal-$moment.log" >&2
  fi
}

for signal in TERM INT; do
  stop_during_start "$signal" "primer-momento" catches_stop_signals
  stop_during_start "$signal" "proceso-de-pagina" has_child
done

if ((failures > 0)); then
  echo "$failures comprobaciones fallaron" >&2
  exit 1
fi
echo "todas las comprobaciones pasaron"
