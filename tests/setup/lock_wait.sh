#!/usr/bin/env bash
# scripts/setup on a fresh machine where another package install is running:
# it holds the package lists' lock at the first `apt-get update` and dpkg's
# lock at the first `apt-get install`. setup waits for each (saying so once)
# and goes on, instead of failing with apt-get's status 100. apt-get,
# dpkg-query and sudo are stand-ins here; nothing is installed.
#   lock_wait.sh SETUP
set -euo pipefail
SETUP=$1
# A folder of the run's own in the suite's temporary folder: two runs of the
# suite at once never share one.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorl-setup-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin" "$WORK/scripts"
# Alone in its tree: no tests/web beside it, so no npm step.
cp "$SETUP" "$WORK/scripts/setup"

# Nothing is installed.
printf '#!/bin/sh\nexit 1\n' > "$WORK/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' > "$WORK/bin/sudo"
# Each command finds its lock held at its first try. As the real apt-get
# does, `install` waits for dpkg's lock when given DPkg::Lock::Timeout (the
# other install then ends within it); `update` never waits.
cat > "$WORK/bin/apt-get" <<'APT'
#!/usr/bin/env bash
log=$(dirname "$0")/../apt.log
echo "$*" >> "$log"
timeout=0
for a in "$@"; do case $a in DPkg::Lock::Timeout=*) timeout=${a#*=} ;; esac; done
for a in "$@"; do case $a in update | install) cmd=$a; break ;; esac; done
tries=$(grep -cw -- "$cmd" "$log")
if [ "$tries" = 1 ] && { [ "$cmd" = update ] || [ "$timeout" -le 0 ]; }; then
  lock=/var/lib/dpkg/lock-frontend
  [ "$cmd" = update ] && lock=/var/lib/apt/lists/lock
  echo "E: Could not get lock $lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
APT
chmod +x "$WORK/bin/"*

rc=0
PATH="$WORK/bin:$PATH" bash "$WORK/scripts/setup" > "$WORK/out" 2>&1 || rc=$?
fail() {
  echo "$1; setup said:" >&2
  cat "$WORK/out" >&2
  echo "and ran:" >&2
  cat "$WORK/apt.log" >&2
  exit 1
}
[ "$rc" = 0 ] || fail "setup exited with $rc"
[ "$(grep -c "waiting for it" "$WORK/out")" = 1 ] || fail "expected one line saying it waits"
[ "$(grep -cw update "$WORK/apt.log")" = 2 ] || fail "expected update tried again"
grep -w install "$WORK/apt.log" | tail -1 | grep -qE 'DPkg::Lock::Timeout=[1-9]' ||
  fail "expected install to wait for dpkg's lock"
grep -q "setup: done" "$WORK/out" || fail "expected setup to finish"
echo "setup waits for the package lock: ok"
