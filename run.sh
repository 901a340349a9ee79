#!/usr/bin/env bash
# Installs what is missing, builds, then starts the windowed program.
# `./run.sh demo` starts it against a demo server of its own (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "Quenvar necesita un escritorio gráfico y aquí no hay ninguna pantalla (DISPLAY o WAYLAND_DISPLAY)." >&2
  exit 1
fi
if [[ ${1:-} == demo ]]; then
  exec ./scripts/demo.sh "${BUILD_DIR:-build}"
fi
exec "${BUILD_DIR:-build}/quenvar-app" "$@"
