#!/usr/bin/env bash
# zorl-sim's debugger options refuse bad values with a one-line reason and
# exit status 2.
#   cli_options.sh SIM ELF
set -uo pipefail
SIM=$1 ELF=$2
fail=0
check() {  # check "expected text" args...
  local want=$1
  shift
  local out rc=0
  out=$("$SIM" --headless --until 10ms "$ELF" "$@" 2>&1 >/dev/null) || rc=$?
  if [ "$rc" != 2 ] || ! grep -qF -- "$want" <<< "$out" || [ "$(wc -l <<< "$out")" != 1 ]; then
    echo "$*: expected status 2 and one line with '$want', got $rc: $out" >&2
    fail=1
  fi
}
check "--no-load needs --gdb" --no-load
check "is not a port number" --gdb 99999
check "is not an IPv4 address" --gdb nohost:1234
check "--gdb needs" --gdb
check "--gdb-disconnect takes resume or end" --gdb 0 --gdb-disconnect later
exit $fail
