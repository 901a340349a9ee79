#!/usr/bin/env bash
# test_names.sh CTEST BUILD_DIR: fails, listing them, when a test registered in
# BUILD_DIR has a name other than letters, digits and . _ / -, a case named
# only by its number (/0, /1 … are positions in a list, not names), or the
# name of another test.
set -euo pipefail
ctest=$1
build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
count=$(printf '%s\n' "$names" | grep -c . || true)
if ((count == 0)); then
  echo "no tests listed in $build"
  exit 1
fi
status=0
bad=$(printf '%s\n' "$names" | grep -Ev '^[A-Za-z0-9_./-]+$' || true)
if [[ -n $bad ]]; then
  echo "names with other characters (a printed parameter?):"
  printf '%s\n' "$bad" | cut -c1-200
  status=1
fi
numbered=$(printf '%s\n' "$names" | grep -E '/[0-9]+$' || true)
if [[ -n $numbered ]]; then
  echo "cases named by their position (give the INSTANTIATE_TEST_SUITE_P a name generator):"
  printf '%s\n' "$numbered"
  status=1
fi
twice=$(printf '%s\n' "$names" | sort | uniq -d)
if [[ -n $twice ]]; then
  echo "names given twice:"
  printf '%s\n' "$twice"
  status=1
fi
((status == 0)) && echo "$count test names, all plain and unique"
exit $status
