#!/usr/bin/env bash
# The real-board loader (tools/board/zorl-load and its GDB script) against an
# empty simulated board (`zorl-sim --no-load --gdb`): the board must come up
# exactly as with the simulator's own loader: the same serial bytes, the
# same screens (the white screen, the welcome picture, the main menu), and
# every media region reading back as its file.
#   loader.sh SIM ELF MEDIA LOADER
set -euo pipefail
SIM=$1 ELF=$2 MEDIA=$3 LOADER=$4
. "$(dirname "$0")/common.sh"
enter_work_dir
mkdir builtin gdb

for way in builtin gdb; do
  cat > $way/first.scn <<SCN
wait-serial "Zorl Firmware 0.01" 2s
wait 1s
screenshot white.png
press pb-left
wait 600ms
screenshot welcome.png
wait-screen "MENU PRINCIPAL" 10s
screenshot menu.png
SCN
done

"$SIM" --headless --media "$MEDIA" --scenario builtin/first.scn --output builtin "$ELF" \
  > builtin/serial 2> builtin/err

start_sim gdb/sim --headless --no-load --scenario gdb/first.scn --output gdb "$ELF"
"$LOADER" --server 127.0.0.1:$port --elf "$ELF" --media "$MEDIA" --verify > gdb/loader.log 2>&1 || {
  cat gdb/loader.log
  exit 1
}
wait_sim 0 gdb/sim
mv gdb/sim.out gdb/serial

expect_line gdb/loader.log "Every media region reads back as its file."
expect_line gdb/loader.log "detached"
expect_line gdb/serial "Zorl Firmware 0.01"
for f in serial white.png welcome.png menu.png; do
  cmp builtin/$f gdb/$f || { echo "$f differs between the two loaders" >&2; exit 1; }
done
echo "real-board loader against the empty board: ok"
