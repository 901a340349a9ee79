#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
cd "${BUILD_DIR:-build}"
# Two tests more than there are cores. A test spends part of its time waiting
# for git, the disk and its servers, so on two cores four at once take 30 %
# less time than two; but the tests' work is mostly starting processes, which
# on a virtual machine costs more the more of them run at once: on eight cores
# sixteen at once used 10 % more processor time than eight and ended later.
ctest --output-on-failure -j"$(( $(nproc) + 2 ))" "$@"
