# Shared by the debugger tests: start zorl-sim in the background with the
# GDB stub on a free loopback port, and find that port.
#   start_sim LOG ARGS...   sets $sim_pid and $port
start_sim() {
  local log=$1
  shift
  "$SIM" "$@" --gdb 127.0.0.1:0 >"$log.out" 2>"$log.err" &
  sim_pid=$!
  port=
  # The stub prints its port before the board runs; this only waits for
  # the process to get there (no verdict depends on how long it takes).
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*GDB stub listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log.err")
    [ -n "$port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "zorl-sim did not start its GDB stub:" >&2
  cat "$log.err" >&2
  exit 1
}

# Waits for zorl-sim; fails unless it exits with the status given.
wait_sim() {
  local want=$1 log=$2 rc=0
  wait "$sim_pid" || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "zorl-sim exited with $rc, expected $want; its messages:" >&2
    cat "$log.err" >&2
    exit 1
  fi
}

expect_line() {
  local file=$1 text=$2
  if ! grep -qF -- "$text" "$file"; then
    echo "expected '$text' in $file, which holds:" >&2
    cat "$file" >&2
    exit 1
  fi
}
