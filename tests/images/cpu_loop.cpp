// CPU-bound guest program for the simulator's speed benchmark: integer
// arithmetic in registers, no memory-mapped I/O, no interrupts. main
// returns when done, so the run ends at the boot ROM's return trap; the
// result is stored where the benchmark can check it.

typedef unsigned int uint32;

// Iterations of the loop body; the benchmark divides executed instructions
// by host time, so the figure only needs to make the run last a while.
constexpr uint32 CPU_LOOP_ITERATIONS = 4000000;

uint32 cpu_loop_iterations = CPU_LOOP_ITERATIONS;
uint32 cpu_loop_result;

int main()
{
    // The watchdog comes out of reset running with its reset enabled; at the
    // reset clock it would restart the chip before the loop ends.
    *reinterpret_cast<volatile uint32 *>(0x01d30000) = 0;  // WTCON

    // Read the count from memory so that the compiler cannot fold the loop.
    const uint32 n = cpu_loop_iterations;
    uint32 a = 0x12345678u;
    uint32 b = 0x9abcdef0u;
    for (uint32 i = 0; i < n; ++i) {
        // An xorshift step mixed with additions: data-dependent work that
        // -O2 can neither vectorise nor replace by a closed form.
        a ^= a << 13;
        a ^= a >> 17;
        a ^= a << 5;
        b = b + (a ^ i);
        b = (b << 3) | (b >> 29);
    }
    cpu_loop_result = a ^ b;
    return 0;
}
