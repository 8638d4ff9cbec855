#!/usr/bin/env bash
# The models' include wall: every header of the model layers (core, chip,
# board) compiles with the wall first on the include path, and a model
# source that includes the CPU emulator does not.
# usage: check.sh CXX SIM_DIR WALL_DIR
set -u
CXX=$1 SIM=$2 WALL=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zorl-layering.XXXXXX")
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -fsyntax-only -I"$WALL" -I"$SIM")
fail=0
for h in "$SIM"/core/*.h "$SIM"/chip/*.h "$SIM"/board/*.h; do
  echo "#include \"$h\""
done > "$work/probe.cpp"
if ! "$CXX" "${flags[@]}" "$work/probe.cpp" 2> "$work/err"; then
  echo "FAIL: the model layers' headers do not build without the CPU emulator:"
  head -5 "$work/err"; fail=1
fi
printf '#include "chip/intc.h"\n#include <unicorn/unicorn.h>\n' > "$work/probe.cpp"
if "$CXX" "${flags[@]}" "$work/probe.cpp" 2> "$work/err"; then
  echo "FAIL: a model source that includes the emulator built"; fail=1
elif ! grep -q "the models include no CPU emulator" "$work/err"; then
  echo "FAIL: the emulator include failed for another reason:"; head -5 "$work/err"; fail=1
fi
[ $fail = 0 ] && echo "the model layers build without the CPU emulator, and refuse it"
exit $fail
