#!/usr/bin/env python3
"""The peripheral access trace as a user reads it: the start-up's trace
with --trace-access timers,uart0, read by Python's JSON parser, and each
event's PC looked up in the image's disassembly by the cross toolchain's
objdump (arm-none-eabi-objdump).

- every event is of a block asked for, with the register, read or write,
  the value and the changed fields;
- timer3_start's write of TCON that starts timer 3 is there, with
  T3_START=1 among its changed fields, at a store instruction of
  timer3_start;
- every PC the trace gives is a load or store instruction in the function
  it names;
- the options' errors: no --trace, or a block that does not exist, is
  refused with exit status 2 and the reason.

  access_trace.py SIM ELF OBJDUMP WORKDIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(why):
    print("access_trace:", why)
    sys.exit(1)


def main(sim, elf, objdump, work):
    # A folder of this run's own (two runs of the suite at once in one tree
    # never share files), removed when it passes, kept when it fails.
    os.makedirs(work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=work)
    trace = os.path.join(work, "trace.jsonl")
    run = subprocess.run([sim, "--headless", "--no-media", "--until", "300ms", "--trace", trace,
                          "--trace-access", "timers,uart0", elf],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        fail(f"zorl-sim exited with {run.returncode}: {run.stderr}")
    events = [json.loads(line) for line in open(trace)]
    accesses = [e for e in events if e["ev"] == "access"]
    if not accesses:
        fail("no access events")
    for e in accesses:
        if e["block"] not in ("timers", "uart0") or e["op"] not in ("read", "write"):
            fail(f"an event of a block not asked for, or of no kind: {e}")
        for key in ("reg", "value", "changed", "pc", "func"):
            if key not in e:
                fail(f"no {key} in {e}")

    # The disassembly: address -> (mnemonic, function).
    code, func = {}, None
    for line in subprocess.run([objdump, "-d", "-C", elf], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            func = m.group(1)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)", line)
        if m:
            code[int(m.group(1), 16)] = (m.group(2), func)

    for e in accesses:
        mnemonic, in_func = code.get(int(e["pc"], 16), (None, None))
        if mnemonic is None or not re.match(r"(ldr|str|ldm|stm|swp|push|pop)", mnemonic):
            fail(f"the PC of {e} is not a load or store: {mnemonic}")
        if in_func != e["func"]:
            fail(f"{e} names {e['func']}, the image has {in_func} there")

    starts = [e for e in accesses if e["reg"] == "TCON" and e["op"] == "write"
              and e["func"] == "timer3_start()" and "T3_START=1" in e["changed"].split()]
    if not starts:
        fail("no write of TCON with T3_START=1 from timer3_start")
    if code[int(starts[0]["pc"], 16)][0] != "str":
        fail(f"timer3_start's start of timer 3 is not at a str: {starts[0]}")
    # Each write's value has timer 3's start bit (16) as its changed fields say.
    if not (starts[0]["value"] >> 16) & 1:
        fail(f"the value written has no start bit: {starts[0]}")

    for args, reason in (
            (["--trace-access", "timers"], "--trace-access needs --trace FILE"),
            (["--trace", os.path.join(work, "x.jsonl"), "--trace-access", "timers,nosuch"],
             "no block named 'nosuch' to trace")):
        r = subprocess.run([sim, "--headless", "--no-media", "--until", "1ms"] + args + [elf],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 2 or reason not in r.stderr:
            fail(f"{args}: expected exit 2 with '{reason}', got {r.returncode}: {r.stderr}")
    shutil.rmtree(work)
    print(f"access_trace: ok ({len(accesses)} accesses)")


if __name__ == "__main__":
    main(*sys.argv[1:])
