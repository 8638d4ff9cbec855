#!/usr/bin/env python3
"""The logic analyser's VCD files read back by sigrok-cli (Debian's
sigrok-cli), with its own protocol decoders:

- the start-up's uart0.txd through sigrok's `uart` decoder gives the bytes
  the firmware sent on serial port 0 (the banner), as zorl-sim printed them;
- 50 ms of a track's playback, iis.sclk, iis.lrck and iis.sdo through its
  `i2s` decoder, gives the left and right samples that --audio-out wrote
  at that point of the recording, in order;
- a PWM program's TOUT0 through its `timing` decoder gives the pulse and
  the gap that timer 0's TCNTB0 and TCMPB0 set;
- a file over --vcd-limit is not written, and says what it would cost; a
  signal that does not exist is refused.

  vcd.py SIM ELF MEDIA WORKDIR PWM_ELF
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

SCENARIO = """\
wait-serial "Zorl Firmware 0.01" 1s
wait 1s
press pb-left
wait-screen "MENU PRINCIPAL" at 60,0 x2 10s
wait 100ms
press key2
wait-screen "PISTAS DE AUDIO" at 40,0 x2 1s
wait 100ms
press key4
wait 200ms
press key4
wait 200ms
press key4
wait 200ms
press key2
wait-screen "Titulo: Star Wars" at 48,135 1s
wait 1s
"""


def fail(why):
    print("vcd:", why)
    sys.exit(1)


def sim(args, **kw):
    return subprocess.run([SIM] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def sigrok(vcd, decoder, annotations):
    # The file's time unit is 1 ns: a 40 MHz sample rate is plenty for a
    # 115200 baud line and a 500 kHz bit clock.
    r = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=25", "-i", vcd, "-P", decoder,
                        "-A", annotations], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"sigrok-cli failed on {vcd}: {r.stderr}")
    return r.stdout


def main(elf, media, work, pwm_elf):
    # A folder of this run's own (two runs of the suite at once in one tree
    # never share files), removed when it passes, kept when it fails.
    os.makedirs(work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=work)

    # The start-up on serial port 0.
    vcd = os.path.join(work, "start.vcd")
    r = sim(["--headless", "--no-media", "--until", "300ms", "--vcd", vcd, "--vcd-signals",
             "uart0", elf])
    if r.returncode != 0:
        fail(f"zorl-sim exited with {r.returncode}: {r.stderr.decode()}")
    out = sigrok(vcd, "uart:rx=uart0_txd:baudrate=115200", "uart=rx-data")
    decoded = bytes(int(h, 16) for h in re.findall(r"uart-1: ([0-9A-F]{2})", out))
    if b"Zorl Firmware 0.01" not in decoded or decoded != r.stdout:
        fail(f"the UART decoder read {decoded[:80]!r}..., zorl-sim sent {r.stdout[:80]!r}...")

    # A track's playback: when it starts, from the trace of one run; the
    # samples, from the VCD and the recording of a second, identical one.
    scn = os.path.join(work, "play.scn")
    open(scn, "w").write(SCENARIO)
    trace = os.path.join(work, "play.jsonl")
    r = sim(["--headless", "--scenario", scn, "--media", media, "--trace", trace, elf])
    if r.returncode != 0:
        fail(f"the playback run exited with {r.returncode}: {r.stderr.decode()}")
    starts = [json.loads(l)["t"] for l in open(trace) if '"audio-start"' in l]
    if not starts:
        fail("the track did not start")
    t0 = starts[0] + 0.3
    vcd, wav = os.path.join(work, "play.vcd"), os.path.join(work, "play.wav")
    r = sim(["--headless", "--scenario", scn, "--media", media, "--audio-out", wav, "--vcd", vcd,
             "--vcd-signals", "iis.sclk,iis.lrck,iis.sdo", "--vcd-from", f"{t0:.6f}s",
             "--vcd-to", f"{t0 + 0.05:.6f}s", elf])
    if r.returncode != 0:
        fail(f"the playback run with --vcd exited with {r.returncode}: {r.stderr.decode()}")
    out = sigrok(vcd, "i2s:sck=iis_sclk:ws=iis_lrck:sd=iis_sdo", "i2s=left:right")
    words = re.findall(r"(Left|Right) channel: ([0-9a-f]+)", out)
    left = [int(v, 16) for c, v in words if c == "Left"]
    right = [int(v, 16) for c, v in words if c == "Right"]
    with wave.open(wav) as w:
        data = w.readframes(w.getnframes())
        rate = w.getframerate()
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    wav_left = [s & 0xffff for s in samples[0::2]]
    wav_right = [s & 0xffff for s in samples[1::2]]
    # 50 ms at the frame rate, less the words cut by the window's edges.
    core = left[2:-2]
    if len(core) < 0.05 * rate - 10 or not any(core):
        fail(f"the I2S decoder read {len(left)} left samples, not a playing track's")
    at = next((i for i in range(len(wav_left) - len(core) + 1)
               if wav_left[i:i + len(core)] == core), None)
    if at is None:
        fail("the decoded left samples are nowhere in the --audio-out recording")
    if wav_right[at:at + len(core)] != right[2:2 + len(core)]:
        fail("the decoded right samples differ from the recording's")

    # Timer 0's PWM on TOUT0: 400 ticks of 4 MHz, high for the last 100.
    vcd = os.path.join(work, "pwm.vcd")
    r = sim(["--headless", "--strict", "--bare", "--no-media", "--until", "2ms", "--vcd", vcd,
             "--vcd-signals", "timers.tout0", pwm_elf])
    if r.returncode != 0:
        fail(f"the PWM run exited with {r.returncode}: {r.stderr.decode()}")
    out = sigrok(vcd, "timing:data=timers_tout0", "timing=time")
    widths = [float(v) for v in re.findall(r"timing-1: ([0-9.]+) μs", out)]
    if len(widths) < 30 or set(widths[1:-1]) != {25.0, 75.0} or \
            any(a == b for a, b in zip(widths[1:-1], widths[2:-1])):
        fail(f"TOUT0 is not 25 us high and 75 us low in turn: {widths[:8]}...")

    # Limits and names.
    big = os.path.join(work, "big.vcd")
    r = sim(["--headless", "--scenario", scn, "--media", media, "--vcd", big,
             "--vcd-signals", "iis.codeclk", "--vcd-limit", "1", elf])
    err = r.stderr.decode()
    if r.returncode != 2 or "over the limit of 1 MB (iis.codeclk" not in err or os.path.exists(big):
        fail(f"a VCD over the limit: exit {r.returncode}, {err}")
    r = sim(["--headless", "--no-media", "--until", "1ms", "--vcd", big, "--vcd-signals",
             "uart0,nosuch", elf])
    if r.returncode != 2 or "no signal named 'nosuch'" not in r.stderr.decode():
        fail(f"an unknown signal: exit {r.returncode}, {r.stderr.decode()}")
    shutil.rmtree(work)
    print(f"vcd: ok ({len(decoded)} serial bytes, {len(core)} sample frames at frame {at})")


if __name__ == "__main__":
    SIM = sys.argv[1]
    main(*sys.argv[2:])
