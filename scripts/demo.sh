#!/usr/bin/env bash
# Starts the windowed program against a demo server on this computer, to try
# it without a real Gitea: the tests' Gitea stand-in (fake-gitea --demo) with
# the account "demo" and two projects, in a world of its own that never
# touches the user's configuration, projects or keyring: a throw-away home and
# data folders, a private session bus and a keyring of its own. Everything is
# removed when the program ends.
# Usage: scripts/demo.sh BUILD_DIR   (run.sh demo builds first, then calls it)
set -euo pipefail

build=$(cd "${1:?carpeta de compilación}" && pwd)

if [[ -z ${QUENVAR_DEMO_SESSION:-} ]]; then
  export QUENVAR_DEMO_SESSION=1
  # The display keeps working after HOME and the runtime folder move: X keeps
  # its authority file, Wayland gets its socket's full path.
  if [[ -z ${XAUTHORITY:-} && -f ${HOME:-/nonexistent}/.Xauthority ]]; then export XAUTHORITY=$HOME/.Xauthority; fi
  if [[ -n ${WAYLAND_DISPLAY:-} && ${WAYLAND_DISPLAY} != /* && -n ${XDG_RUNTIME_DIR:-} ]]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  # The folders move before the private bus starts, so that every service the
  # bus starts for the program lives in them too.
  QUENVAR_DEMO_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quenvar-demo.XXXXXX")
  export QUENVAR_DEMO_WORK
  export HOME=$QUENVAR_DEMO_WORK/home
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_CONFIG_HOME=$HOME/.config
  export XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$QUENVAR_DEMO_WORK/run
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$HOME/Documentos"
  chmod 700 "$XDG_RUNTIME_DIR"
  trap 'rm -rf "$QUENVAR_DEMO_WORK"' EXIT
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

work=$QUENVAR_DEMO_WORK
server_pid=
keyring_pid=
cleanup() {
  for pid in $server_pid $keyring_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A login keyring of its own, created and unlocked at once. The password is
# never empty: with none the daemon would ask for one on screen.
eval "$(printf '%s' 'quenvar-demo' | gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}

"$build/tests/fake-gitea" --demo --root "$work/servidor" >"$work/servidor.url" 2>"$work/servidor.log" &
server_pid=$!
for _ in $(seq 100); do
  if [[ -s $work/servidor.url ]]; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ ! -s $work/servidor.url ]]; then
  echo "No se pudo arrancar el servidor de demostración:" >&2
  cat "$work/servidor.log" >&2
  exit 1
fi
url=$(head -n 1 "$work/servidor.url")
export QUENVAR_SERVER_URL=$url
# The activity records have no central console to go to in the demo.
export QUENVAR_CONSOLE_URL=http://127.0.0.1:9

cat <<EOF
Quenvar en modo de demostración
  Servidor de prueba: $url (solo en este equipo)
  Para entrar escribe:
    Usuario:     demo
    Contraseña:  demo1234
  Después pulsa «Añadir proyecto»: «informe-anual» y «web-equipo» están en el
  servidor. Elige como carpeta $HOME/Documentos.
  Lucía (la compañera) te ha pedido que revises «Nueva portada con las fotos
  del equipo» en la pestaña «Revisiones».
  Nada de esto toca tu configuración ni tu llavero; todo se borra al salir.
  Para terminar: «Salir de Quenvar» en el menú de tu cuenta, o Ctrl+C aquí.
EOF

status=0
"$build/quenvar-app" || status=$?
exit "$status"
