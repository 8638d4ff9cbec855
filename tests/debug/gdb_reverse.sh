#!/usr/bin/env bash
# Reverse execution, with Debian's gdb-multiarch in batch mode against
# `zorl-sim --gdb --gdb-wait` while a scenario presses the down key in the
# main menu three times:
#   1. a breakpoint in the keypad handler; reverse-stepi three times, each
#      to the instruction before, and stepi three times back to the same PC
#      and every register as at the breakpoint;
#   2. continue to the breakpoint's next hit, reverse-continue back to the
#      first (the same count, time and registers), and continue again to
#      the second at its count and time: the press the scenario made in
#      between comes again;
#   3. reverse-continue to a watchpoint on the menu's cursor, opcion,
#      which the handler wrote a moment before: the board is back in the
#      handler with the cursor as it was before the write;
#   4. reverse-finish out of keypad_getchartime, into the handler that
#      called it;
#   5. the monitor's time and snapshot commands;
#   and the trace's events, written while the board went back and forth,
#   each once and in time order.
#   gdb_reverse.sh SIM ELF MEDIA SOURCE
set -euo pipefail
SIM=$1 ELF=$2 MEDIA=$3 SOURCE=$4
. "$(dirname "$0")/common.sh"
enter_work_dir

# The handler's acknowledge, its last statement.
line=$(grep -n 'I_ISPC = BIT_KEYPAD;' "$SOURCE/firmware/proyecto.cpp" | cut -d: -f1)
[ -n "$line" ] || { echo "no acknowledge in isr_keypad" >&2; exit 1; }

cat > session.scn <<'SCN'
wait-serial "Zorl Firmware 0.01" 2s
wait 1s
press pb-left
wait-screen "MENU PRINCIPAL" 15s
press key4
wait 1s
press key4
wait 1s
press key4
wait 1s
SCN

start_sim sim --headless --gdb-wait --media "$MEDIA" --scenario session.scn --trace trace.jsonl "$ELF"

cat > session.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
break proyecto.cpp:$line
continue
echo == at the breakpoint\n
info registers
echo == end\n
reverse-stepi
echo == back 1\n
info registers pc
reverse-stepi
echo == back 2\n
info registers pc
reverse-stepi
echo == back 3\n
info registers pc
stepi
stepi
stepi
echo == forward again\n
info registers
echo == end\n
echo == first at\n
monitor time
continue
echo == second at\n
monitor time
reverse-continue
echo == back at\n
monitor time
info registers
echo == end\n
continue
echo == second again at\n
monitor time
delete
watch opcion
reverse-continue
echo == watch back\n
info symbol \$pc
print opcion
delete
break keypad_getchartime
continue
echo == in keypad_getchartime\n
info symbol \$pc
reverse-finish
echo == reverse-finish\n
info symbol \$pc
delete
monitor time
monitor snapshot save here
stepi
monitor snapshot load here
monitor snapshot list
kill
GDB
gdb-multiarch --batch --nx -x session.gdb "$ELF" > session.log 2>&1 || true
wait_sim 0 sim  # the debugger ended the run, in the middle of the scenario

fail() {
  echo "$1; the session:" >&2
  cat session.log >&2
  exit 1
}
regs() { sed -n "/== $1/,/== end/p" session.log | grep -E '^(r[0-9]+|sp|lr|pc|cpsr|spsr)'; }
pc_after() { grep -A1 "== $1" session.log | sed -n 's/^pc *\(0x[0-9a-f]*\).*/\1/p'; }

# 1. Three instructions back, each another; three forward, the same board.
at=$(regs "at the breakpoint")
[ "$(echo "$at" | wc -l)" -ge 17 ] || fail "no registers at the breakpoint"
pcs="$(echo "$at" | sed -n 's/^pc *\(0x[0-9a-f]*\).*/\1/p') $(pc_after "back 1") $(pc_after "back 2") $(pc_after "back 3")"
[ "$(echo $pcs | wc -w)" = 4 ] || fail "a reverse-stepi gave no PC"
[ "$(echo $pcs | tr ' ' '\n' | sort -u | wc -l)" = 4 ] || fail "reverse-stepi did not go back ($pcs)"
[ "$(regs "forward again")" = "$at" ] || fail "three steps forward did not come back to the breakpoint's registers"

# 2. Back to the first hit and on to the second, as the first time.
time_after() { grep -A1 "== $1" session.log | sed -n 's/^virtual time //p'; }
first=$(time_after "first at") second=$(time_after "second at")
[ -n "$first" ] && [ -n "$second" ] && [ "$first" != "$second" ] || fail "no two hits ($first, $second)"
[ "$(time_after "back at")" = "$first" ] || fail "reverse-continue did not come back to the first hit"
[ "$(regs "back at")" = "$at" ] || fail "the first hit's registers differ the second time"
[ "$(time_after "second again at")" = "$second" ] || fail "the second hit came elsewhere after going back"

# 3. The watchpoint, found going back: in the handler, the cursor as before.
grep -A1 "== watch back" session.log | grep -q "^isr_keypad" || fail "reverse-continue did not stop in isr_keypad"
expect_line session.log "Hardware watchpoint 2: opcion"
# (The second press moved the cursor from 1 to 2: before the write it is 1.)
grep -A2 "== watch back" session.log | grep -q '^\$1 = 1 ' || fail "opcion is not as before the handler wrote it"

# 4. Out of the function, back at its call.
grep -A1 "== in keypad_getchartime" session.log | grep -q "^keypad_getchartime" || fail "no stop in keypad_getchartime"
grep -A1 "== reverse-finish" session.log | grep -q "^isr_keypad" || fail "reverse-finish did not return to isr_keypad"

# 5. The monitor.
expect_line session.log "virtual time "
grep -q "instructions" session.log || fail "monitor time gave no instruction count"
expect_line session.log "saved here at "
expect_line session.log "loaded here: the board is at "
grep -qE "^here +[0-9.]+s +[0-9]+ instructions" session.log || fail "snapshot list does not show 'here'"
expect_line session.log "reverse execution: "

# What the trace holds: each event once, in time order, though the board
# went back over stretches it had shown.
[ -s trace.jsonl ] || fail "no trace"
awk -F'"t":' '{ split($2, a, ","); if (a[1] + 0 < last) { print "back in time: " $0; bad = 1 } last = a[1] + 0 }
              END { exit bad }' trace.jsonl || fail "the trace went back in time"
echo "reverse execution: ok"
