#!/usr/bin/env bash
# temp_files.sh with two runs of the suite at once (two `make test` in one
# tree): a second run's setup leaves the first run's files alone, the first
# run's check does not blame it for the second run's, the last one to end
# checks the folder, and a run that ended without its check is forgotten.
# Two sleeping processes stand in for the two ctest processes.
#   temp_files_runs.sh TEMP_FILES_SH
set -euo pipefail
TOOL=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorl-runs-XXXXXX")
sleep 600 & a=$!
sleep 600 & b=$!
trap 'kill $a $b 2>/dev/null || true; rm -rf "$scratch"' EXIT
dir=$scratch/tmp
fail() {
  echo "$1" >&2
  exit 1
}
as() {  # as RUN setup|check: temp_files.sh as that run of the suite
  local who=$1
  shift
  ZORL_TEST_RUN=$who "$TOOL" "$@" "$dir"
}

as $a setup
touch "$dir/a-in-flight"
as $b setup
[ -e "$dir/a-in-flight" ] || fail "the second run's setup emptied the folder the first one uses"
touch "$dir/b-in-flight"
rm "$dir/a-in-flight"
out=$(as $a check 2>&1) || fail "the first run's check blamed it for the second run's files: $out"
rm "$dir/b-in-flight"
touch "$dir/b-left"
if out=$(as $b check 2>&1); then fail "the last run's check passed with a file left behind"; fi
grep -q "b-left" <<< "$out" || fail "the check did not name what was left: $out"

as $a setup
touch "$dir/a-stopped"
kill $a
wait $a 2>/dev/null || true
as $b setup
[ -z "$(ls -A "$dir")" ] || fail "a run stopped without its check kept the folder from being emptied"
echo "the temporary folder shared by two runs: ok"
