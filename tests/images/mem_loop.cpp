// CPU-bound guest program for the simulator's speed benchmark, beside
// cpu_loop: the same kind of data-dependent work, but through memory, a
// load and a store or two per step over a 16 KB table in SDRAM, as the
// firmware's drawing and copying code does. No memory-mapped I/O, no
// interrupts; main returns when done and leaves its result in memory.

typedef unsigned int uint32;

constexpr uint32 MEM_LOOP_WORDS = 4096;  // a power of two
constexpr uint32 MEM_LOOP_PASSES = 400;

uint32 mem_loop_passes = MEM_LOOP_PASSES;
uint32 mem_loop_table[MEM_LOOP_WORDS];
uint32 cpu_loop_result;

int main()
{
    // The watchdog comes out of reset running with its reset enabled; at the
    // reset clock it would restart the chip before the loop ends.
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0;  // WTCON

    const uint32 passes = mem_loop_passes;
    for (uint32 i = 0; i < MEM_LOOP_WORDS; ++i)
        mem_loop_table[i] = i * 0x9e3779b9u;
    uint32 sum = 0;
    for (uint32 p = 0; p < passes; ++p) {
        for (uint32 i = 0; i < MEM_LOOP_WORDS; ++i) {
            // Each word mixed with its neighbour, written back: a load, a
            // load and a store per step that -O2 cannot keep in registers.
            const uint32 next = mem_loop_table[(i + 1) & (MEM_LOOP_WORDS - 1)];
            const uint32 v = (mem_loop_table[i] ^ (next >> 3)) + p;
            mem_loop_table[i] = v;
            sum += v;
        }
    }
    cpu_loop_result = sum;
    return 0;
}
