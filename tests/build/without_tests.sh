#!/usr/bin/env bash
# without_tests.sh CMAKE SOURCE_DIR WORK_DIR: configures SOURCE_DIR with
# -DBUILD_TESTING=OFF into WORK_DIR (emptied first) and fails when the
# generated build names the test support library or anything under tests/:
# such a build would stop at a header or a library that is not there.
set -euo pipefail
cmake=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
"$cmake" -S "$source" -B "$work" -G Ninja -DBUILD_TESTING=OFF >"$work.log" 2>&1 || {
  cat "$work.log"
  exit 1
}
found=$(grep -n -E "quenvar_test_support|$source/tests/" "$work/build.ninja" | cut -c1-300 || true)
if [[ -n $found ]]; then
  echo "a build without tests still uses the tests' files:"
  printf '%s\n' "$found" | head -20
  exit 1
fi
echo "configured without tests; nothing of tests/ is used"
rm -rf "$work" "$work.log"
