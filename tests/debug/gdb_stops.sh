#!/usr/bin/env bash
# The debugger's hard cases, with Debian's gdb-multiarch in batch mode
# against `zorl-sim --gdb`:
#   1. stepi across a bl into code that has run before (a breakpoint on the
#      third call of uart0_puts), next over the fourth, stepi under
#      `record full`, and `watch opcion` stopping right after the store
#      that changed it;
#   2. stepi after Ctrl-C;
#   3. stepi just after attaching to a running board; then a debugger
#      killed with a breakpoint in the loop the board spins in, and another
#      one attaching, with no breakpoint left;
#   4. `monitor hw-units 2` refusing a third watchpoint, with the reason.
#   gdb_stops.sh SIM ELF MEDIA
set -euo pipefail
SIM=$1 ELF=$2 MEDIA=$3
. "$(dirname "$0")/common.sh"
enter_work_dir
rm -f three_at_breakpoint three_killed
GDB=(gdb-multiarch --batch --nx)

# Waits until FILE holds TEXT (what a session prints before the step the
# script acts on), or only until FILE exists with no TEXT; no verdict
# depends on how long it takes.
wait_for() {
  local file=$1 text=${2:-}
  for _ in $(seq 1 1200); do
    if [ -z "$text" ]; then [ -e "$file" ] && return 0
    else grep -qF -- "$text" "$file" 2>/dev/null && return 0
    fi
    sleep 0.05
  done
  echo "gave up waiting for '$text' in $file, which holds:" >&2
  cat "$file" >&2
  exit 1
}

# Where the third and fourth calls of uart0_puts in show_sys_info are.
calls=$("${GDB[@]}" -ex 'disassemble show_sys_info' "$ELF" |
        sed -n 's/^ *\(0x[0-9a-f]*\) <+[0-9]*>:\tbl\t.*uart0_puts.*/\1/p')
third=$(echo "$calls" | sed -n 3p)
fourth=$(echo "$calls" | sed -n 4p)
[ -n "$third" ] && [ -n "$fourth" ] || { echo "no calls of uart0_puts found" >&2; exit 1; }

# --- 1. steps into code run before, next, record, a watchpoint -----------------
cat > session.scn <<'SCN'
wait-serial "Zorl Firmware 0.01" 2s
wait 1s
press pb-left
wait-screen "MENU PRINCIPAL" 15s
press key4
wait 1s
SCN
start_sim one --headless --gdb-wait --media "$MEDIA" --scenario session.scn "$ELF"
cat > one.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
break *$third
continue
stepi
echo == stepped into\n
info symbol \$pc
delete
break *$fourth
continue
next
echo == after next\n
info symbol \$pc
delete
record full
stepi
echo == recorded a step\n
record stop
watch opcion
continue
echo == watch stopped after\n
x/i \$pc - 4
delete
continue
GDB
"${GDB[@]}" -x one.gdb "$ELF" > one.log 2>&1 || true
expect_line one.log "exited normally"
wait_sim 0 one
grep -A1 "== stepped into" one.log | grep -q "uart0_puts" || { cat one.log; exit 1; }
# Over the call, back in the caller.
grep -A1 "== after next" one.log | grep -q "^show_sys_info" || { cat one.log; exit 1; }
expect_line one.log "== recorded a step"
if grep -q "internal-error" one.log; then cat one.log; exit 1; fi
expect_line one.log "New value = 1 '\\001'"
# The store to opcion is the instruction just before where GDB stopped.
grep -A1 "== watch stopped after" one.log | grep -qE "str(b)?(eq|ne)?[[:space:]]" ||
  { cat one.log; exit 1; }

# --- 2. stepi after Ctrl-C -------------------------------------------------------
start_sim two --headless --gdb-wait --no-media "$ELF"
cat > two.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
set debug remote 1
continue
set debug remote 0
echo == interrupted\n
stepi
echo == stepped\n
info registers pc
kill
GDB
"${GDB[@]}" -x two.gdb "$ELF" > two.log 2>&1 &
gdb_pid=$!
# GDB prints the packets it sends to its standard error unbuffered: once the
# continue is out, Ctrl-C.
wait_for two.log 'Sending packet: $vCont;c'
kill -INT "$gdb_pid"
{ wait "$gdb_pid"; } 2>/dev/null || true
wait_sim 0 two
expect_line two.log "Program received signal SIGINT"
expect_line two.log "== stepped"
grep -A1 "== stepped" two.log | grep -q "^pc " || { cat two.log; exit 1; }

# --- 3. attach to a running board, a debugger killed at a hot breakpoint ------
start_sim three --headless --no-media "$ELF"
cat > three_a.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
stepi
echo == stepped after attaching\n
info registers pc
detach
GDB
"${GDB[@]}" -x three_a.gdb "$ELF" > three_a.log 2>&1 || true
expect_line three_a.log "== stepped after attaching"
grep -A1 "== stepped after attaching" three_a.log | grep -q "^pc " || { cat three_a.log; exit 1; }
# The board runs on; the next debugger stops it in its poll of the push
# button and is killed there.
cat > three_b.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
break *(pb_wait_keydown + 8)
continue
shell touch three_at_breakpoint
shell for i in \$(seq 1200); do [ -e three_killed ] && break; sleep 0.05; done
GDB
"${GDB[@]}" -x three_b.gdb "$ELF" > three_b.log 2>&1 &
gdb_pid=$!
wait_for three_at_breakpoint
kill -9 "$gdb_pid"
{ wait "$gdb_pid"; } 2>/dev/null || true
touch three_killed  # the shell GDB left behind ends
cat > three_c.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
echo == another debugger\n
info breakpoints
stepi
kill
GDB
"${GDB[@]}" -x three_c.gdb "$ELF" > three_c.log 2>&1 || true
wait_sim 0 three
expect_line three_c.log "== another debugger"
expect_line three_c.log "No breakpoints or watchpoints."
expect_line three_c.log "killed"

# --- 4. the chip's two watchpoint units ------------------------------------------
# (GDB detaches once the continue is refused: the run then ends.)
start_sim four --headless --gdb-wait --gdb-disconnect end --no-media "$ELF"
cat > four.gdb <<GDB
set pagination off
set confirm off
set remotetimeout 30
target remote 127.0.0.1:$port
monitor hw-units 2
watch opcion
watch apagado
watch menure
continue
GDB
"${GDB[@]}" -x four.gdb "$ELF" > four.log 2>&1 || true
wait_sim 0 four
expect_line four.log "2 watchpoint units, 0 taken"
expect_line four.log "Could not insert hardware watchpoint"
expect_line four.err "needs a watchpoint unit, and the chip's 2 are taken"
echo "gdb stops: ok"
