#!/usr/bin/env bash
# The test suite's folder of temporary files (tests/CMakeLists.txt):
#   temp_files.sh setup DIR   before the first test: an empty folder
#   temp_files.sh check DIR   after the last one: still empty, or names
#                             what the tests left behind
# Two runs of the suite may share the folder (two `make test` at once in one
# tree): each run is known by its ctest process (the parent of this script,
# or ZORL_TEST_RUN), listed in DIR.runs while it lasts. The first run to
# start empties the folder, and only the last one to end checks it, so that
# neither removes nor blames the other's files.
set -euo pipefail
mode=$1 dir=$2
run=${ZORL_TEST_RUN:-$PPID}
runs=$dir.runs

# Forgets the runs that ended without their check (a suite stopped with
# Ctrl-C); true when another run is still going.
others() {
  local f id busy=1
  for f in "$runs"/*; do
    [ -e "$f" ] || continue
    id=${f##*/}
    if [ "$id" != "$run" ] && ! kill -0 "$id" 2>/dev/null; then
      rm -f "$f"
    elif [ "$id" != "$run" ]; then
      busy=0
    fi
  done
  return $busy
}

mkdir -p "$runs"
exec 9> "$dir.lock"
flock 9
case $mode in
  setup)
    if ! others; then
      rm -rf "$dir"
      mkdir -p "$dir"
    fi
    touch "$runs/$run"
    ;;
  check)
    rm -f "$runs/$run"
    if others; then
      echo "another run of the suite is using $dir: the last one to end checks it"
      exit 0
    fi
    left=$(ls -A "$dir")
    if [ -n "$left" ]; then
      echo "the tests left $(wc -l <<< "$left") entries in $dir:" >&2
      head -20 <<< "$left" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: temp_files.sh setup|check DIR" >&2
    exit 2
    ;;
esac
