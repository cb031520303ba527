#ifndef KORVIND_BENCH_CEILING_H
#define KORVIND_BENCH_CEILING_H

// The ceiling that the kernel's figures are measured against: the rate at
// which this machine issues independent vector multiplies and adds, one of
// each per term, kept apart as the kernel keeps them (no fused multiply-add),
// on the widest vectors it has. Nothing is loaded or stored in the loop, so
// no solve, however arranged, does its terms faster.
//
// isa names an instruction set as batched_isa_name() does ("avx512", "avx2",
// "generic"); the caller must know that the machine runs it.

namespace korvind {

// Rounds of the ceiling loop that take one thread about `seconds`.
long ceiling_rounds(const char* isa, double seconds);

// Runs `rounds` rounds on each of `threads` threads at once and returns the
// terms done.
double run_ceiling(const char* isa, int threads, long rounds);

// Terms per second of the loop on `threads` threads at once, timed over
// about `seconds`.
double ceiling_rate(const char* isa, int threads, double seconds);

// Terms per second of processor time the loop gets on one thread, over
// about `seconds` of it: what a core does while it runs the loop, however
// busy the machine is with other work.
double ceiling_rate_per_cpu_second(const char* isa, double seconds);

// Processor seconds the calling thread has had.
double thread_seconds();

}  // namespace korvind

#endif
