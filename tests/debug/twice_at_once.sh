#!/usr/bin/env bash
# A debugger test run twice at the same time with the same arguments, as two
# runs of the suite in one tree run it: each must pass on its own, without
# the other's files, ports or boards getting in its way.
#   twice_at_once.sh SCRIPT ARGS...
set -uo pipefail
logs=$(mktemp -d "${TMPDIR:-/tmp}/zorl-twice-XXXXXX")
trap 'rm -rf "$logs"' EXIT
"$@" > "$logs/1" 2>&1 &
first=$!
"$@" > "$logs/2" 2>&1 &
second=$!
fail=0
for n in 1 2; do
  pid=$first
  [ $n = 2 ] && pid=$second
  if ! wait $pid; then
    echo "run $n of ${1##*/} failed beside the other; it said:" >&2
    cat "$logs/$n" >&2
    fail=1
  fi
done
[ $fail = 0 ] && echo "${1##*/} twice at once: ok"
exit $fail
