#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang 16 and libFuzzer (with
# AddressSanitizer and UndefinedBehaviorSanitizer) into $FUZZ_BUILD_DIR
# (default: build-fuzz) and runs every target, all at once, for the given
# number of seconds (default 60), starting from the committed corpus.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Inputs that reach new code go to $FUZZ_BUILD_DIR/corpus/<target> (the
# committed corpus is only read); an input that crashes, hangs, grows without
# bound or breaks a check is saved in $FUZZ_BUILD_DIR/artifacts/<target>/ and
# makes the script exit 1. Each target's log is $FUZZ_BUILD_DIR/logs/<target>.log.
# A failing input belongs in tests/fuzz/corpus/<target>/ once mended, so that
# the ordinary build replays it (ctest -R fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all_targets=(status workflow gitea_json old_config command_line terminal_text utf8 page_args tar)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi

./scripts/deps.sh
# The fuzzing compiler and its runtime are needed here only, not by the ordinary build.
source scripts/apt_install.sh
apt_install clang-16 libclang-rt-16-dev

build=${FUZZ_BUILD_DIR:-build-fuzz}
# clang 16 reads libstdc++ 12's <expected> only when it believes it has the
# concepts of C++20's final form.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$flags" -DQUENVAR_FUZZ=ON >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

dictionary() {
  case $1 in
    workflow) echo tests/fuzz/dict/workflow.dict ;;
    gitea_json | old_config | page_args) echo tests/fuzz/dict/json.dict ;;
    status) echo tests/fuzz/dict/status.dict ;;
    command_line | terminal_text) echo tests/fuzz/dict/terminal.dict ;;
    tar) echo tests/fuzz/dict/tar.dict ;;
  esac
}

mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=16384
           -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/")
  dict=$(dictionary "$t")
  if [[ -n $dict ]]; then options+=(-dict="$dict"); fi
  "$build/tests/fuzz/fuzz_$t" "${options[@]}" "$build/corpus/$t" "tests/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$({ grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" || echo '?'; } | grep -o '[0-9?]*$')
  cov=$({ grep -o 'cov: [0-9]*' "$build/logs/$t.log" || echo '?'; } | tail -1 | grep -o '[0-9?]*$')
  echo "$t: $status, ${seconds}s, $runs runs, coverage $cov, corpus $(find "$build/corpus/$t" -type f | wc -l) new inputs"
  if [[ $status == FAILED ]]; then
    { grep -E 'ERROR|error|fuzz check failed|Test unit written|SUMMARY' "$build/logs/$t.log" || true; } | head -5 | sed 's/^/  /'
  fi
done
exit $failed
