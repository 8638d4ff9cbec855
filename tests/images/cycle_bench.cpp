// Micro-benchmarks timed from inside the board, as one would measure them
// on a real one: each is a few instructions in a loop of CYCLE_BENCH_PASSES
// passes, timed with timer 1 counting down at MCLK / 2, the ticks it took
// stored in cycle_bench_ticks[] in the order of the table below. The test
// (tests/sim/test_cycles.cpp) holds them to the cycle counts the ARM7TDMI's
// manual and the memory banks' set-up give.
//
// Each loop pass is its body, SUBS and a taken BNE back. The loops are
// written in assembly so that the compiler decides nothing about them.

#include "common_types.h"

constexpr uint32 CYCLE_BENCH_PASSES = 1000;
constexpr uint32 CYCLE_BENCH_COUNT = 19;

uint32 cycle_bench_passes = CYCLE_BENCH_PASSES;
uint32 cycle_bench_ticks[CYCLE_BENCH_COUNT];
uint32 cycle_bench_data[16];

// Each benchmark: r0 the passes, r1 a data address; returns the ticks.
// r12 holds TCNTO1's address, r10 and r11 the counts before and after.
#define BENCH(name, setup, body)                                \
  asm(".text\n.arm\n.align 2\n.global " #name "\n" #name ":\n" \
      "push {r4-r11, lr}\n" setup                               \
      "ldr r12, =0x01d50020\n"                                  \
      "ldr r10, [r12]\n"                                        \
      "1:\n" body                                               \
      "subs r0, r0, #1\n"                                       \
      "bne 1b\n"                                                \
      "ldr r11, [r12]\n"                                        \
      "sub r0, r10, r11\n"                                      \
      "pop {r4-r11, lr}\n"                                      \
      "bx lr\n"                                                 \
      ".ltorg\n");

BENCH(bench_alu, "", "add r2, r2, #1\nadd r2, r2, #1\nadd r2, r2, #1\nadd r2, r2, #1\n")
BENCH(bench_ldr, "", "ldr r2, [r1]\n")
BENCH(bench_str, "", "str r2, [r1]\n")
BENCH(bench_ldm1, "", "ldmia r1, {r2}\n")
BENCH(bench_ldm8, "", "ldmia r1, {r2-r9}\n")
BENCH(bench_stm1, "", "stmia r1, {r2}\n")
BENCH(bench_stm8, "", "stmia r1, {r2-r9}\n")
BENCH(bench_mul_small, "mov r4, #7\nmov r5, #3\n", "mul r2, r4, r5\n")
BENCH(bench_mul_large, "mov r4, #7\nldr r5, =0x12345678\n", "mul r2, r4, r5\n")
BENCH(bench_umull, "mov r4, #7\nmvn r5, #15\n", "umull r2, r3, r4, r5\n")
BENCH(bench_smull, "mov r4, #7\nmvn r5, #15\n", "smull r2, r3, r4, r5\n")
BENCH(bench_taken, "", "b 2f\n2:\n")
BENCH(bench_not_taken, "", "cmp r0, r0\nbne bench_never\n")
// Never reached: the branch above is never taken.
asm(".text\n.arm\nbench_never: b bench_never\n");

// The same in Thumb state: four ADDs; a load.
asm(".text\n.align 2\n.thumb\n.global bench_thumb_alu\n.thumb_func\nbench_thumb_alu:\n"
    "push {r4-r7, lr}\n"
    "ldr r4, =0x01d50020\n"
    "ldr r6, [r4]\n"
    "1:\nadd r2, #1\nadd r2, #1\nadd r2, #1\nadd r2, #1\n"
    "sub r0, #1\n"
    "bne 1b\n"
    "ldr r7, [r4]\n"
    "sub r0, r6, r7\n"
    "pop {r4-r7}\n"
    "pop {r3}\n"
    "bx r3\n"
    ".ltorg\n"
    ".align 2\n.global bench_thumb_ldr\n.thumb_func\nbench_thumb_ldr:\n"
    "push {r4-r7, lr}\n"
    "ldr r4, =0x01d50020\n"
    "ldr r6, [r4]\n"
    "1:\nldr r2, [r1]\n"
    "sub r0, #1\n"
    "bne 1b\n"
    "ldr r7, [r4]\n"
    "sub r0, r6, r7\n"
    "pop {r4-r7}\n"
    "pop {r3}\n"
    "bx r3\n"
    ".ltorg\n.arm\n");

extern "C" {
uint32 bench_alu(uint32, uint32);
uint32 bench_ldr(uint32, uint32);
uint32 bench_str(uint32, uint32);
uint32 bench_ldm1(uint32, uint32);
uint32 bench_ldm8(uint32, uint32);
uint32 bench_stm1(uint32, uint32);
uint32 bench_stm8(uint32, uint32);
uint32 bench_mul_small(uint32, uint32);
uint32 bench_mul_large(uint32, uint32);
uint32 bench_umull(uint32, uint32);
uint32 bench_smull(uint32, uint32);
uint32 bench_taken(uint32, uint32);
uint32 bench_not_taken(uint32, uint32);
uint32 bench_thumb_alu(uint32, uint32);
uint32 bench_thumb_ldr(uint32, uint32);
}

namespace {

volatile uint32& reg(uint32 addr) { return *reinterpret_cast<volatile uint32*>(addr); }

constexpr uint32 WTCON = 0x01d30000, TCFG0 = 0x01d50000, TCFG1 = 0x01d50004,
                 TCON = 0x01d50008, TCNTB1 = 0x01d50018, SYSCFG = 0x01c00000,
                 BWSCON = 0x01c80000, ISRAM = 0x10000000;

using Bench = uint32 (*)(uint32, uint32);

}  // namespace

int main()
{
    reg(WTCON) = 0;
    // Timer 1 free-running from 0xffff at MCLK / 2 (prescaler 0, divider 1/2).
    reg(TCFG0) = 0;
    reg(TCFG1) = 0;
    reg(TCNTB1) = 0xffff;
    reg(TCON) = 1u << 9;                // manual update
    reg(TCON) = (1u << 8) | (1u << 11);  // start, auto-reload
    const uint32 n = cycle_bench_passes;
    const uint32 sdram = reinterpret_cast<uint32>(&cycle_bench_data[0]);
    struct Row {
        Bench fn;
        bool isram;  // its data in the internal SRAM, not in SDRAM
    };
    static const Row rows[] = {
        {bench_alu, false},       {bench_ldr, false},       {bench_str, false},
        {bench_ldr, true},        {bench_str, true},        {bench_ldm1, false},
        {bench_ldm8, false},      {bench_stm1, false},      {bench_stm8, false},
        {bench_mul_small, false}, {bench_mul_large, false}, {bench_umull, false},
        {bench_smull, false},     {bench_taken, false},     {bench_not_taken, false},
        {bench_thumb_alu, false}, {bench_thumb_ldr, false},
    };
    uint32 k = 0;
    for (const Row& r : rows) cycle_bench_ticks[k++] = r.fn(n, r.isram ? ISRAM : sdram) & 0xffff;
    // With the cache on: every read of a bank a hit.
    reg(SYSCFG) = 3u << 1;
    cycle_bench_ticks[k++] = bench_alu(n, sdram) & 0xffff;
    reg(SYSCFG) = 0;
    // Bank 6 (the SDRAM, code and data) 16 bits wide.
    reg(BWSCON) = 1u << 24;
    cycle_bench_ticks[k++] = bench_ldr(n, sdram) & 0xffff;
    return 0;
}
