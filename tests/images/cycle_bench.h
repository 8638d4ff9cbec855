// The micro-benchmarks of cycle_bench.cpp, in the order it stores their
// ticks, with what a pass costs by the ARM7TDMI's manual and the memory as
// the board's boot ROM sets it up (restated here): SDRAM 32 bits wide with
// CAS latency 2, a non-sequential access 1 + CL = 3 clocks, a sequential
// one 1; the internal SRAM 1 clock. The test and the benchmark share it.
#pragma once

namespace zorl::cycle_bench {

constexpr unsigned N = 3, S = 1, SRAM = 1;
constexpr unsigned LOOP = S + (N + 2 * S);  // SUBS, and the BNE back taken

struct Bench {
  const char* name;
  unsigned cycles;  // a pass, loop included
};

inline constexpr Bench BENCHES[] = {
    {"4 x ADD", 4 * S + LOOP},
    {"LDR from SDRAM (1N + 1I + 1S)", N + 1 + S + LOOP},
    {"STR to SDRAM (2N)", N + N + LOOP},
    {"LDR from internal SRAM", SRAM + 1 + S + LOOP},
    {"STR to internal SRAM", SRAM + N + LOOP},
    {"LDM of 1 register", N + 1 + S + LOOP},
    {"LDM of 8 registers (8S + 1N + 1I)", N + 7 * S + 1 + S + LOOP},
    {"STM of 1 register", N + N + LOOP},
    {"STM of 8 registers (7S + 2N)", N + 7 * S + N + LOOP},
    {"MUL by 3 (1S + 1I)", S + 1 + LOOP},
    {"MUL by 0x12345678 (1S + 4I)", S + 4 + LOOP},
    {"UMULL by 0xfffffff0 (1S + 5I)", S + 5 + LOOP},
    {"SMULL by 0xfffffff0 (1S + 2I)", S + 2 + LOOP},
    {"B taken (2S + 1N)", N + 2 * S + LOOP},
    {"CMP, BNE not taken (1S + 1S)", 2 * S + LOOP},
    {"Thumb: 4 x ADD", 4 * S + LOOP},
    {"Thumb: LDR from SDRAM", N + 1 + S + LOOP},
    // With the cache on every read is a hit, one clock.
    {"4 x ADD, cache on", 4 + 1 + 3},
    // Bank 6 16 bits wide: a word is two accesses, N + S, code and data.
    {"LDR, SDRAM 16 bits wide", (N + S) + 1 + 2 * S + 2 * S + (N + S) + 4 * S},
};

}  // namespace zorl::cycle_bench
