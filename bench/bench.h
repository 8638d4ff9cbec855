// The benchmark's sections, and the closing table of before and after.
#pragma once

void bench_display();
void bench_audio();
void bench_tour();
void bench_gdb();
void bench_web();
void bench_cycles();
// One figure for the closing table: before (register polls only, as the
// fast-forward first was) and after (every skip), measured in this run.
void bench_figure(const char* what, double before, double after);
