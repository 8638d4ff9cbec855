#!/usr/bin/env bash
# The test suite's folder of temporary files (tests/CMakeLists.txt):
#   temp_files.sh setup DIR   before the first test: an empty folder
#   temp_files.sh check DIR   after the last one: still empty, or names
#                             what the tests left behind
set -euo pipefail
mode=$1 dir=$2
case $mode in
  setup)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
  check)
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
