# zorl-load.gdb: the loader's job over a GDB connection to a JTAG server, with
# the simulator's addresses (sim/board/s3cev40.h): resets and halts the
# core, stops the watchdog, loads the image over its zero-filled extent,
# restores every file of the media manifest at its address, sets the stack
# of every processor mode, and starts main in supervisor mode with IRQ and
# FIQ disabled. Then it detaches and leaves the board running.
#
# Run it through tools/board/zorl-load (or `make load`), which sets:
#   $zorl_server  the JTAG server's GDB port, "HOST:PORT"
#   $zorl_media   a script of one `restore FILE binary ADDRESS` per manifest line
#   $zorl_verify  a script that reads every region back and compares it
#                 with its file (an empty script: no check)
# and gives GDB the image (build/firmware/zorl.elf) as its program.
#
# The same script runs in the tests against `zorl-sim --no-load --gdb`, an
# empty simulated board, which must come up exactly as with the simulator's
# own loader.

set confirm off
set pagination off
set remotetimeout 20
set architecture armv4t

eval "target extended-remote %s", $zorl_server

# Reset the chip and hold the core at the reset vector. On the board,
# OpenOCD's reset-init handler (tools/board/s3cev40.cfg) then sets up the
# memory controller for the SDRAM, which the boot ROM would otherwise do.
monitor reset init
maintenance flush register-cache

# The watchdog runs after a reset and would reset the chip while we load
# (WTCON = 0: the watchdog and its reset off). The firmware sets it itself.
set *(unsigned int *) 0x01d30000 = 0

# The image: zero its whole extent first, then load the file's sections over
# it, so that what the file does not hold (the zero-initialised variables)
# reads as zero, as the firmware expects.
eval "monitor mww 0x%x 0 %u", (unsigned int) &_code_start, ((unsigned int) &_image_end - (unsigned int) &_code_start + 3) / 4
load

# The pictures and clips at their addresses, from the media manifest.
eval "source %s", $zorl_media
eval "source %s", $zorl_verify

# A stack for every processor mode, each mode entered in turn with IRQ and
# FIQ disabled. The stacks grow down from just below the handler slots at
# 0x0c7fff00:
#   UND 0x0c7fff00 .. 0x0c7ffe00 (256 bytes)
#   ABT 0x0c7ffe00 .. 0x0c7ffd00 (256 bytes)
#   FIQ 0x0c7ffd00 .. 0x0c7ffc00 (256 bytes)
#   IRQ 0x0c7ffc00 .. 0x0c7fdc00 (8 KB)
#   SVC 0x0c7fdc00 and down, towards the end of the recording buffer at
#       0x0c75784e, which nothing may overwrite
#   SYS (and user) 0x0c7c0000, inside the supervisor stack's reach: the
#       firmware never runs in these modes
set $cpsr = 0xdb
set $sp = 0x0c7fff00
set $cpsr = 0xd7
set $sp = 0x0c7ffe00
set $cpsr = 0xd1
set $sp = 0x0c7ffd00
set $cpsr = 0xd2
set $sp = 0x0c7ffc00
set $cpsr = 0xdf
set $sp = 0x0c7c0000
set $cpsr = 0xd3
set $sp = 0x0c7fdc00

# The return trap: a branch-to-itself word in SDRAM that nothing else uses
# (between the recording buffer and the deepest the supervisor stack can
# reach), which main returns to. The boot ROM's own trap is not ours on a
# real board.
set *(unsigned int *) 0x0c758000 = 0xeafffffe
set $lr = 0x0c758000

# Enter main in supervisor mode with IRQ and FIQ disabled, ARM state.
set $cpsr = 0xd3
set $pc = main
echo Loaded: main runs. Watch serial port 0 (115200 8N1) for the banner\n
echo (the player then waits for the left push button).\n
detach
