#!/usr/bin/env bash
# Builds the command layer's tests (test_commands) and the windowed program's
# in-process tests (test_app) with ThreadSanitizer into $TSAN_BUILD_DIR
# (default: build-tsan) and runs them: test_commands as it is, test_app on a
# display of its own (tests/app/run_with_display.sh). Not part of CI: a
# sanitized build is slow, and its reports are read by a person.
#
#   scripts/tsan.sh [gtest filter]
#
# GLib, GTK, WebKit, libcurl and the other system libraries are not built
# with the sanitizer, so their own locking is invisible to it; the reports
# that lie wholly inside them are silenced by scripts/tsan.supp. Nothing of
# ours is ever silenced there: a report with a frame of our code is a race to
# mend. Each program's reports go to $TSAN_BUILD_DIR/logs/<program>.log.*;
# the script exits 1 when any program failed or reported a race.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

filter=${1:-*}
build=${TSAN_BUILD_DIR:-build-tsan}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

./scripts/deps.sh
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=thread -fno-omit-frame-pointer -O1 -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j"${TSAN_JOBS:-4}" --target test_commands test_app

mkdir -p "$build/logs"
rm -f "$build"/logs/*.log.*
# The keyring suites need a Secret Service session of their own (tests/keyring).
skip="*KeyringTest.*:SecretServiceStoreTest.*"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp second_deadlock_stack=1 history_size=4 halt_on_error=0 exitcode=66"

run() {
  local name=$1
  shift
  local status=0
  TSAN_OPTIONS="$TSAN_OPTIONS log_path=$root/$build/logs/$name.log" "$@" --gtest_filter="$filter:-$skip" \
    >"$build/logs/$name.out" 2>&1 || status=$?
  local reports
  reports=$(cat "$build"/logs/"$name".log.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
  echo "$name: exit $status, $reports ThreadSanitizer reports (output $build/logs/$name.out)"
  [[ $status == 0 && $reports == 0 ]]
}

failed=0
QUENVAR_BUILD_DIR=$root/$build run test_commands "$build/tests/test_commands" || failed=1
run test_app tests/app/run_with_display.sh "$build/tests/app/test_app" || failed=1
exit $failed
