#!/usr/bin/env bash
# A program of one's own (an example) through the real-board loader onto an
# empty simulated board (`zorl-sim --no-load --gdb`), without media: it must
# run as with the simulator's own loader, the same serial bytes and the same
# LEDs. (main's return is the loader's branch-to-self there, which the board
# runs on, so the scenario ends at the program's last line instead.)
#   loader_program.sh SIM ELF LOADER
set -euo pipefail
SIM=$1 ELF=$2 LOADER=$3
. "$(dirname "$0")/common.sh"
enter_work_dir
mkdir builtin gdb

for way in builtin gdb; do
  cat > $way/blink.scn <<SCN
wait-serial "blink: timer 0 interrupts twice a second" 2s
expect-led left on
wait-serial "tick 1: right" 1s
expect-led right on
wait-serial "tick 2: left" 1s
expect-led left on
wait-serial "blink: done" 3s
expect-led left off
SCN
done

"$SIM" --headless --no-media --scenario builtin/blink.scn "$ELF" > builtin/serial 2> builtin/err ||
  { cat builtin/err >&2; exit 1; }

start_sim gdb/sim --headless --no-load --scenario gdb/blink.scn "$ELF"
"$LOADER" --server 127.0.0.1:$port --elf "$ELF" --no-media > gdb/loader.log 2>&1 || {
  cat gdb/loader.log
  exit 1
}
wait_sim 0 gdb/sim
mv gdb/sim.out gdb/serial

expect_line gdb/loader.log "Loaded: main runs."
expect_line gdb/serial "blink: done"
cmp builtin/serial gdb/serial || { echo "the serial bytes differ between the two loaders" >&2; exit 1; }
echo "a program through the real-board loader: ok"
