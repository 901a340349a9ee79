#!/usr/bin/env bash
# Installs what is missing, builds, then starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
if [[ -x "$BUILD_DIR/quenvar-app" ]]; then
  exec "$BUILD_DIR/quenvar-app" "$@"
elif [[ -x "$BUILD_DIR/quenvar" ]]; then
  exec "$BUILD_DIR/quenvar" "${@:-ayuda}"
else
  echo "Quenvar se ha compilado; los programas aún no están disponibles." >&2
fi
