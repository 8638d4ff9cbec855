#!/usr/bin/env python3
"""The profile and the coverage of the tour, read by the tools their
formats are for: valgrind's callgrind_annotate and lcov.

- callgrind_annotate reads the profile: its totals are the file's summary,
  main's inclusive cost covers the whole run, and the menu screens the tour
  goes through (menuPrincipal, the track menu) and the drawing they call
  (lcd_puts) are among the functions it lists, each inside main's cost;
- lcov --summary reads the coverage: some lines ran, not all; a function
  the tour never calls (lcd_puthex) has no hits, ones it always calls
  (main, lcd_puts) have.

  profile_tour.py SIM ELF MEDIA SCENARIO WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(why):
    print("profile_tour:", why)
    sys.exit(1)


def tool(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{' '.join(args)} failed: {r.stderr}")
    return r.stdout + r.stderr


def main(sim, elf, media, scenario, work):
    # A folder of this run's own (two runs of the suite at once in one tree
    # never share files), removed when it passes, kept when it fails.
    os.makedirs(work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=work)
    prof, cov = os.path.join(work, "tour.callgrind"), os.path.join(work, "tour.info")
    r = subprocess.run([sim, "--headless", "--scenario", scenario, "--media", media, "--output",
                        work, "--profile", prof, "--coverage", cov, elf],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail(f"zorl-sim exited with {r.returncode}: {r.stderr}")

    summary = re.search(r"^summary: (\d+) (\d+)$", open(prof).read(), re.M)
    inclusive = {}
    out = tool(["callgrind_annotate", "--inclusive=yes", "--auto=no", "--threshold=100", prof])
    for m in re.finditer(r"^\s*([\d,]+) \([ \d.]+%\)\s+([\d,]+) \([ \d.]+%\)\s+(.*)$", out, re.M):
        name = m.group(3).split(":")[-1] if m.group(3) != "PROGRAM TOTALS" else "PROGRAM TOTALS"
        inclusive[name.split("(")[0] or name] = (int(m.group(1).replace(",", "")),
                                                 int(m.group(2).replace(",", "")))
    total = inclusive.get("PROGRAM TOTALS")
    if not summary or total != (int(summary.group(1)), int(summary.group(2))):
        fail(f"callgrind_annotate's totals {total} are not the file's summary")
    if inclusive.get("main") != total:
        fail(f"main's inclusive cost {inclusive.get('main')} does not cover the run {total}")
    for fn in ("menuPrincipal", "menuReproducir", "lcd_puts", "lcd_putchar"):
        if fn not in inclusive or not 0 < inclusive[fn][0] < total[0]:
            fail(f"{fn} is not among the functions inside main: {inclusive.get(fn)}")

    out = tool(["lcov", "--summary", cov])
    m = re.search(r"lines\.+: [\d.]+% \((\d+) of (\d+) lines\)", out)
    if not m or not 0 < int(m.group(1)) < int(m.group(2)):
        fail(f"lcov's summary: {out}")
    hits = dict((name, int(n)) for n, name in re.findall(r"^FNDA:(\d+),(\S+)$", open(cov).read(), re.M))
    for fn, called in (("_Z10lcd_puthextthj", False), ("main", True), ("_Z8lcd_putstthPKc", True)):
        if fn not in hits or (hits[fn] > 0) != called:
            fail(f"{fn}: {hits.get(fn)} hits")
    shutil.rmtree(work)
    print(f"profile_tour: ok ({total[0]} instructions; lines {m.group(1)} of {m.group(2)})")


if __name__ == "__main__":
    main(*sys.argv[1:])
