// Put first on the include path of the model layers (core, chip, board):
// the CPU emulator is reached only through the Cpu (sim/core/cpu.h), and a
// model that includes it does not build.
#error "the models include no CPU emulator: go through the Cpu (sim/core/cpu.h) from above them"
