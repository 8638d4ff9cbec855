#!/usr/bin/env bash
# The chip's registers by name from Debian's gdb-multiarch: after
# timer3_start, `monitor reg TCON` shows timer 3 started (as the firmware's
# own read of TCON would), `monitor regs timers` lists the block with its
# addresses, and names that are wrong or shared are refused with the reason.
#   registers.sh SIM ELF MEDIA
set -euo pipefail
SIM=$1 ELF=$2 MEDIA=$3
. "$(dirname "$0")/common.sh"
enter_work_dir

start_sim sim --headless --gdb-wait --media "$MEDIA" --until 2s "$ELF"

cat > registers.gdb <<GDB
set pagination off
set remotetimeout 30
set confirm off
target remote 127.0.0.1:$port
echo == before\n
monitor reg TCON
break timer3_start
continue
finish
echo == after timer3_start\n
monitor reg TCON
echo == firmware view\n
x/wx 0x01d50008
echo == block\n
monitor regs timers
echo == by number\n
monitor reg UTRSTAT0
echo == blocks\n
monitor regs
delete
GDB
# A refused command is an error to GDB, which ends a command file: each
# goes on a -ex of its own.
gdb-multiarch --batch --nx -x registers.gdb -ex "monitor reg ULCON" -ex "monitor reg NOSUCH" \
  -ex "monitor regs nosuch" -ex continue "$ELF" > gdb.log 2>&1 || true
expect_line gdb.log "exited normally"
wait_sim 0 sim

# Before the timers are set up TCON is at its reset value, 0.
grep -A1 "== before" gdb.log | grep -q "^TCON = 0x00000000  T0_START=0 " || { cat gdb.log; exit 1; }
after=$(grep -A1 "== after timer3_start" gdb.log | tail -1)
case "$after" in
  "TCON = 0x"*" T3_START=1 "*) ;;
  *) echo "expected TCON with T3_START=1 after timer3_start, got: $after"; cat gdb.log; exit 1 ;;
esac
# The value shown is the one the bus gives the firmware at TCON's address.
word=$(grep -A1 "== firmware view" gdb.log | tail -1 | awk '{print $2}')
printf -v want "0x%08x" "$word"
case "$after" in "TCON = $want "*) ;; *) echo "monitor showed '$after', memory $word"; exit 1 ;; esac
expect_line gdb.log "timers at 0x01d50000:"
expect_line gdb.log "0x01d50008  TCON = "
expect_line gdb.log "0x01d50044  TCNTO4 = "
grep -A1 "== by number" gdb.log | grep -q "^UTRSTAT = 0x0000000[0-7]  RX_READY=. TX_BUFFER_EMPTY=. TX_EMPTY=.$" ||
  { cat gdb.log; exit 1; }
expect_line gdb.log "reg: 'ULCON' is in several blocks: uart0.ULCON, uart1.ULCON"
expect_line gdb.log "reg: no register named 'NOSUCH'"
expect_line gdb.log "regs: no block named 'nosuch'"
expect_line gdb.log "uart1 at 0x01d04000: 11 registers"
echo "registers: ok"
