#!/usr/bin/env bash
# A debugging session as a firmware developer runs it: Debian's gdb-multiarch
# in batch mode against `zorl-sim --gdb --gdb-wait`. It breaks at sys_init,
# reads mclk before and after the PLL is set (8 MHz at reset, 64 MHz after),
# steps one instruction, watches opcion and sees it change when the board's
# scenario presses the down key in the main menu, and lets the run finish.
#   gdb_session.sh SIM ELF MEDIA
set -euo pipefail
SIM=$1 ELF=$2 MEDIA=$3
. "$(dirname "$0")/common.sh"
enter_work_dir

cat > session.scn <<'SCN'
wait-serial "Zorl Firmware 0.01" 2s
wait 1s
press pb-left
wait-screen "MENU PRINCIPAL" 15s
press key4
wait 1s
expect-screen "--->Grabar" at 88,64
SCN

start_sim sim --headless --gdb-wait --media "$MEDIA" --scenario session.scn "$ELF"

cat > session.gdb <<GDB
set pagination off
set remotetimeout 30
set confirm off
target remote 127.0.0.1:$port
echo == at main\n
info registers pc cpsr sp_irq
break sys_init
continue
echo == mclk at reset\n
print mclk
finish
echo == mclk after sys_init\n
print mclk
set \$before = \$pc
stepi
if \$pc != \$before
  echo == the step moved the pc\n
end
delete
watch opcion
continue
echo == after the down key\n
print opcion
delete
continue
GDB
gdb-multiarch --batch --nx -x session.gdb "$ELF" > gdb.log 2>&1 || true
# A session that broke off leaves the board waiting: no use waiting for it.
expect_line gdb.log "exited normally"
wait_sim 0 sim

expect_line gdb.log "== at main"
expect_line gdb.log "cpsr           0xd3"
expect_line gdb.log "sp_irq         0xc7ffc00"
expect_line gdb.log "Breakpoint 1, sys_init ()"
grep -A1 "== mclk at reset" gdb.log | grep -q '= 8000000$' || { cat gdb.log; exit 1; }
grep -A1 "== mclk after sys_init" gdb.log | grep -q '= 64000000$' || { cat gdb.log; exit 1; }
expect_line gdb.log "== the step moved the pc"
expect_line gdb.log "Hardware watchpoint 2: opcion"
expect_line gdb.log "Old value = 0 '\\000'"
expect_line gdb.log "New value = 1 '\\001'"
grep -A1 "== after the down key" gdb.log | grep -q "= 1 '\\\\001'" || { cat gdb.log; exit 1; }
expect_line gdb.log "exited normally"
# The board ran on to the banner and the menu under the debugger.
expect_line sim.out "Zorl Firmware 0.01"
echo "gdb session: ok"
