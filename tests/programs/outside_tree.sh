#!/usr/bin/env bash
# A program of one's own, built outside the tree the way docs/programs.md
# says: a folder from `make new-program`, configured and built with CMake
# (find_package(Zorl)), its scenario run by ctest; the image run by zorl-sim
# from where it lies, with no boot ROM file beside it; the same source built
# with `make program`. All of it in a temporary folder, removed at the end.
#   outside_tree.sh ROOT SIM
set -euo pipefail
ROOT=$1 SIM=$2
# A make that runs this test hands its job server down; the makes below are
# a user's own.
unset MAKEFLAGS MFLAGS MAKELEVEL
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

step() {  # step LOG COMMAND...: runs it, and shows its log if it fails
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    echo "failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}
expect_line() {
  local file=$1 text=$2
  grep -qF -- "$text" "$file" || { echo "expected '$text' in $file, which holds:" >&2; cat "$file" >&2; exit 1; }
}

step new.log make -C "$ROOT" new-program DIR="$tmp/hello"
for f in main.cpp CMakeLists.txt hello.scn README.md; do
  [ -f hello/$f ] || { echo "new-program wrote no $f" >&2; exit 1; }
done
# A second time into the same folder is refused: nothing is overwritten.
if make -C "$ROOT" new-program DIR="$tmp/hello" > again.log 2>&1; then
  echo "new-program wrote over a folder that is not empty" >&2
  exit 1
fi
expect_line again.log "is not empty"

step configure.log cmake -S hello -B hello/build -DZORL_SIM="$SIM"
step build.log cmake --build hello/build
[ -f hello/build/hello.elf ] && [ -f hello/build/hello.bin ] && [ -f hello/build/hello.map ] ||
  { echo "no hello.elf, .bin and .map in hello/build" >&2; ls hello/build >&2; exit 1; }
step ctest.log ctest --test-dir hello/build --output-on-failure
expect_line ctest.log "100% tests passed, 0 tests failed out of 1"

# The image where it lies: only the simulator and the file.
"$SIM" --headless --no-media --until exit hello/build/hello.elf > run.out 2> run.err ||
  { echo "zorl-sim failed on hello.elf:" >&2; cat run.err >&2; exit 1; }
expect_line run.out "hello: hello"
expect_line run.out "hello: done"
expect_line run.err "main returned"

# Without a CMake file of its own.
step program.log make -C "$ROOT" program SRC="$tmp/hello/main.cpp" PROGRAMS="$tmp/programs"
expect_line program.log "programs/hello.elf: run it with"
"$SIM" --headless --no-media --until exit programs/hello.elf > program.out 2> program.err ||
  { echo "zorl-sim failed on programs/hello.elf:" >&2; cat program.err >&2; exit 1; }
expect_line program.out "hello: done"
echo "a program outside the tree, by CMake and by make program: ok"
