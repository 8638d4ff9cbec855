#!/usr/bin/env python3
"""Reads the generated peripheral description back with Python's own XML
parser, as an IDE's register view would, and checks it against the two
other places that know the registers:

- the register tables, as `zorl-svd --list` prints them: every register is
  in the file, at its address, and nothing else is;
- the firmware's register header (firmware/common/include/s3c44b0x.h),
  written by hand from the chip's manual: every register address it names
  is in the file under the same name (a block of a numbered pair, such as
  UART1, holds the header's UTRSTAT1 as UTRSTAT).

It also checks what the format leaves to the reader: fields lie inside
their register and apart.

  check_svd.py FILE.svd LIST HEADER
"""
import re
import sys
import xml.etree.ElementTree as ET


def number(text):
    t = text.strip().lower()
    return int(t, 16) if t.startswith("0x") else int(t)


def main(svd_path, list_path, header_path):
    device = ET.parse(svd_path).getroot()
    problems = []
    at = {}  # address -> "PERIPHERAL.REGISTER"
    for p in device.find("peripherals"):
        pname = p.findtext("name")
        base = number(p.findtext("baseAddress"))
        size = number(p.find("addressBlock").findtext("size"))
        for r in p.find("registers"):
            rname = r.findtext("name")
            off = number(r.findtext("addressOffset"))
            if off >= size:
                problems.append(f"{pname}.{rname} lies outside its address block")
            addr = base + off
            if addr in at:
                problems.append(f"{pname}.{rname} and {at[addr]} at {addr:#010x}")
            at[addr] = f"{pname}.{rname}"
            bits = 0
            fields = r.find("fields")
            for f in ([] if fields is None else fields):
                lsb, width = int(f.findtext("bitOffset")), int(f.findtext("bitWidth"))
                mask = ((1 << width) - 1) << lsb
                if lsb + width > 32 or bits & mask:
                    problems.append(f"{pname}.{rname}.{f.findtext('name')} overlaps or overflows")
                bits |= mask

    listed = {}
    for line in open(list_path):
        addr, name = line.split()
        listed[int(addr, 16)] = name
    for addr, name in sorted(listed.items()):
        if at.get(addr) != name:
            problems.append(f"the tables have {name} at {addr:#010x}, the file {at.get(addr)}")
    for addr in sorted(set(at) - set(listed)):
        problems.append(f"{at[addr]} at {addr:#010x} is in no table")

    header = open(header_path).read()
    named = re.findall(r"constexpr uint32 (\w+)_ADDR\s*=\s*(0x[0-9a-fA-F]+);", header)
    for name, addr in named:
        addr = int(addr, 16)
        found = at.get(addr)
        if found is None:
            problems.append(f"the firmware's {name} at {addr:#010x} is not in the file")
            continue
        periph, reg = found.split(".")
        digit = periph[-1] if periph[-1].isdigit() else ""
        if name != reg and name != reg + digit:
            problems.append(f"the firmware's {name} at {addr:#010x} is {found} in the file")

    for p in problems:
        print("check_svd:", p)
    print(f"check_svd: {len(at)} registers in {len(device.find('peripherals'))} peripherals; "
          f"{len(listed)} in the tables; {len(named)} of the firmware's header at their addresses")
    if len(at) == 0 or len(named) == 0:
        problems.append("nothing was compared")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
