// The benchmark's sections, and the closing table of before and after.
#pragma once
#include <cstdint>

void bench_display();
void bench_audio();
void bench_tour();
void bench_gdb();
void bench_web();
void bench_snapshots();
// Whole zorl-sim processes: start-up, a long run's memory, an idle web board.
void bench_startup();
void bench_memory();
void bench_idle_web();
// The same loop image on QEMU when it is installed: its speed beside the
// full board's (`board_host` seconds for `instr` instructions) and bare
// Unicorn's. `count_symbol` holds the loop's count in the image.
void bench_qemu_loop(const char* name, const char* count_symbol, unsigned long long instr,
                     double board_host, double bare_host);
void bench_cycles();
// One figure for the closing table: before (register polls only, as the
// fast-forward first was) and after (every skip), measured in this run.
void bench_figure(const char* what, double before, double after);
