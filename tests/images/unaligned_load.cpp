// Word loads from each offset of a word in SDRAM (0 to 3), and a word store
// to an unaligned address. The ARM7TDMI loads the aligned word rotated
// right by 8 x the low address bits, and stores to the aligned word; each
// access is at a global label, so a warning can be checked against the
// instruction that made it.

#include "common_types.h"

// Two words for the loads, one for the store, and one after it.
volatile uint32 unaligned_words[4] = {0x04030201u, 0x08070605u, 0x0c0b0a09u, 0x100f0e0du};
uint32 unaligned_results[4];

int main()
{
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0;  // WTCON: watchdog off
    // The addresses come from memory, so the compiler can fold none of it.
    uint32 base = reinterpret_cast<uint32>(&unaligned_words[0]);
    uint32 r0, r1, r2, r3;
    asm volatile(
        ".global unaligned_ldr_0\n"
        "unaligned_ldr_0: ldr %0, [%4]\n"
        ".global unaligned_ldr_1\n"
        "unaligned_ldr_1: ldr %1, [%4, #1]\n"
        ".global unaligned_ldr_2\n"
        "unaligned_ldr_2: ldr %2, [%4, #2]\n"
        ".global unaligned_ldr_3\n"
        "unaligned_ldr_3: ldr %3, [%4, #3]\n"
        : "=&r"(r0), "=&r"(r1), "=&r"(r2), "=&r"(r3)
        : "r"(base)
        : "memory");
    unaligned_results[0] = r0;
    unaligned_results[1] = r1;
    unaligned_results[2] = r2;
    unaligned_results[3] = r3;
    uint32 value = 0xaabbccddu;
    asm volatile(
        ".global unaligned_str\n"
        "unaligned_str: str %0, [%1, #10]\n"
        :
        : "r"(value), "r"(base)
        : "memory");
    return 0;
}
