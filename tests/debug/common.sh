# Shared by the debugger tests: a work folder of the run's own, and
# zorl-sim in the background with the GDB stub on a free loopback port.

# When the script ends, pass or fail: a board left waiting for a debugger
# that gave up is stopped, and the work folder goes with everything in it.
sim_pid= work=
end_of_script() {
  local status=$?
  # A failure says at least how the script ended (a check that fails also
  # says why before it exits).
  [ "$status" = 0 ] || echo "${0##*/} ended with status $status (line ${BASH_LINENO[0]:-?})" >&2
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$work" ]; then
    cd /
    rm -rf "$work"
  fi
}
trap end_of_script EXIT

# A folder of this run's own in the suite's temporary folder ($TMPDIR), so
# that two runs of the suite at once never share one; the script goes on
# in it.
enter_work_dir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/zorl-debug-XXXXXX")
  cd "$work"
}

#   start_sim LOG ARGS...   sets $sim_pid and $port
start_sim() {
  local log=$1
  shift
  # The redirections below happen in the background: a previous run's
  # messages (and port) must be gone before the loop looks.
  rm -f "$log.out" "$log.err"
  "$SIM" "$@" --gdb 127.0.0.1:0 >"$log.out" 2>"$log.err" &
  sim_pid=$!
  port=
  # The stub prints its port before the board runs; this only waits for
  # the process to get there (no verdict depends on how long it takes).
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*GDB stub listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log.err" 2>/dev/null)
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
