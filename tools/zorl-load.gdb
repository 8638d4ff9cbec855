# zorl-load.gdb: load the player and its media onto a real S3CEV40 board over
# JTAG and start it, doing the same job as the simulator's loader with the
# same addresses.
#
# Usage, from the top of the source tree after a build (it needs
# build/firmware/zorl.elf and build/media/ with load-media.gdb in it, or
# another set's load-media.gdb, see below):
#
#   1. Power the board and let its boot ROM start: the ROM sets up the memory
#      controller, and SDRAM cannot be written before it has.
#   2. Start OpenOCD with your JTAG adapter's configuration and an ARM7TDMI
#      target; it serves GDB on port 3333:
#          openocd -f interface/<your adapter>.cfg -f <your S3C44B0X target>.cfg
#   3. In another terminal:
#          gdb-multiarch -x tools/zorl-load.gdb
#      (or arm-none-eabi-gdb -x tools/zorl-load.gdb). For another host or
#      port, change the `target` line below.
#   4. Watch serial port 0 (115200 baud, 8N1) for the banner and press the
#      left push button. Loading the media moves about 3.7 MB through JTAG,
#      which takes a while on a slow adapter.
#
# When main returns, the processor stops on a breakpoint at the return trap
# (see below) and GDB reports it.

set confirm off
set pagination off
set architecture armv4t

file build/firmware/zorl.elf
target extended-remote :3333
monitor halt

# The ROM may have left the watchdog running (it resets the chip while we
# load), interrupts open and the cache on (which could serve stale code).
# The firmware sets all three itself at start-up; until then keep them quiet.
set *(unsigned short *) 0x01d30000 = 0
set *(unsigned int *) 0x01e0000c = 0x07ffffff
set *(unsigned int *) 0x01c00000 = 0x00000001

# The image: zero its whole extent first, then load the file's sections over
# it, so that what the file does not hold (the zero-initialised variables)
# reads as zero, as the firmware expects.
eval "monitor mww 0x%x 0 %u", (unsigned int) &_code_start, ((unsigned int) &_image_end - (unsigned int) &_code_start + 3) / 4
load

# The pictures and clips at their fixed addresses: one restore per region of
# the set's manifest. The default set's script is build/media/load-media.gdb,
# written by zorl-mediagen; a set made by zorl-media has its own, chosen with
#   gdb-multiarch -ex 'set $zorl_media = "my-media/load-media.gdb"' -x tools/zorl-load.gdb
if $_isvoid($zorl_media)
  source build/media/load-media.gdb
else
  eval "source %s", $zorl_media
end

# A stack for every processor mode, each switched to in turn with IRQ and FIQ
# disabled. The stacks grow down from just below the handler slots at
# 0x0c7fff00, in this order:
#   UND 0x0c7fff00 .. 0x0c7ffe00 (256 bytes)
#   ABT 0x0c7ffe00 .. 0x0c7ffd00 (256 bytes)
#   FIQ 0x0c7ffd00 .. 0x0c7ffc00 (256 bytes)
#   IRQ 0x0c7ffc00 .. 0x0c7fdc00 (8 KB)
#   SVC 0x0c7fdc00 and down, towards the end of the recording buffer at
#       0x0c75784e, which nothing may overwrite.
set $cpsr = 0xdb
set $sp = 0x0c7fff00
set $cpsr = 0xd7
set $sp = 0x0c7ffe00
set $cpsr = 0xd1
set $sp = 0x0c7ffd00
set $cpsr = 0xd2
set $sp = 0x0c7ffc00
set $cpsr = 0xd3
set $sp = 0x0c7fdc00

# The return trap: a branch-to-itself word in SDRAM that nothing else uses
# (between the recording buffer and the deepest the supervisor stack can
# reach), where main returns to.
set *(unsigned int *) 0x0c758000 = 0xeafffffe
set $lr = 0x0c758000
tbreak *0x0c758000

# Enter main in supervisor mode with IRQ and FIQ disabled, ARM state.
set $cpsr = 0xd3
set $pc = main
echo Zorl loaded: running main. Press the left push button on the board.\n
continue
echo main has returned: the board waits in the return trap.\n
