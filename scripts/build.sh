#!/usr/bin/env bash
# Installs what is missing, then configures and builds (incrementally) into
# $BUILD_DIR (default: build). Shared by run.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
