#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" "$@"
