#!/usr/bin/env bash
# The real-board loader refuses bad input with a one-line reason and exit
# status 2, before anything reaches GDB: a server that is not HOST:PORT, a
# manifest line that is malformed, a missing file, a region outside SDRAM or
# overlapping another; an image that is not linked with firmware/link.ld
# (read by GDB, before it connects).
#   loader_inputs.sh LOADER ELF UNLINKED_ELF
set -uo pipefail
LOADER=$1 ELF=$2 UNLINKED=$3
. "$(dirname "$0")/common.sh"
enter_work_dir || exit 1
head -c 64 /dev/zero > a.bin
head -c 64 /dev/zero > "b c.bin"
fail=0
check() {  # check "what" "expected text" args...
  local what=$1 want=$2
  shift 2
  local out rc=0
  out=$("$LOADER" --elf "$ELF" --gdb true "$@" 2>&1) || rc=$?
  if [ "$rc" != 2 ] || ! grep -qF -- "$want" <<< "$out" || [ "$(wc -l <<< "$out")" != 1 ]; then
    echo "$what: expected status 2 and one line with '$want', got $rc: $out" >&2
    fail=1
  fi
}
manifest() { printf '%s\n' "$@" > m; }

check "server with a quote" "--server takes HOST:PORT" --server 'x";shell id;":1' --no-media
check "server without a port" "--server takes HOST:PORT" --server localhost --no-media
manifest "0x0c210000"
check "line without a file" "expected 'ADDRESS FILE'" --media m
manifest "0xzz a.bin"
check "bad address" "bad address" --media m
manifest "0x0c210000 missing.bin"
check "missing file" "is missing" --media m
manifest "0x0c7fff00 a.bin"
check "over the handler slots" "does not fit in SDRAM" --media m
manifest "0x00001000 a.bin"
check "outside SDRAM" "does not fit in SDRAM" --media m
manifest "0x0c210000 a.bin" "0x0c210020 a.bin"
check "overlap" "overlaps" --media m
printf '0x0c210000 b\\ c.bin\n' > m
check "odd characters" "expected 'ADDRESS FILE'" --media m
manifest '0x0c210000 a";shell.bin'
check "quote in a path" "only letters, digits" --media m
check "unknown option" "unknown argument" --frobnicate
check "image linked at 0x8000" "not linked with firmware/link.ld" --elf "$UNLINKED" --no-media \
  --gdb gdb-multiarch
exit $fail
