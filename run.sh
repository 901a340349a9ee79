#!/usr/bin/env bash
# Installs what is missing, builds, then starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
if [[ -x "$BUILD_DIR/quenvar-app" ]]; then
  exec "$BUILD_DIR/quenvar-app" "$@"
elif [[ -x "$BUILD_DIR/quenvar" ]]; then
  exec "$BUILD_DIR/quenvar" "${@:-ayuda}"
else
  echo "Quenvar se ha compilado; los programas aún no están disponibles." >&2
fi
