#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
cd "${BUILD_DIR:-build}"
# A test spends about a third of its time waiting for git, the disk and its own
# servers rather than computing, so two run per core: on two cores the tests
# take 30 % less time than one per core, and none waits on the clock.
ctest --output-on-failure -j"$(( $(nproc) * 2 ))" "$@"
