#ifndef KORVIND_INVERSION_INVERT_ROWS_BATCHED_H
#define KORVIND_INVERSION_INVERT_ROWS_BATCHED_H

#include <cstddef>

#include "inversion/peel_kind.h"

namespace korvind {

// Doubles of scratch that invert_rows_batched needs for width n, enough for
// every instruction-set variant (0 when n <= 0). Any alignment works.
std::size_t batch_scratch_size(int n);

// Inverts count half-rows of width n in place: rows[r] points to n floats,
// outer edge first, and ends up holding exactly the bytes that
// invert_half_row (peel clipped) or invert_half_row_linear (peel linear)
// would leave there. table comes from build_ring_table(n),
// scratch holds batch_scratch_size(n) doubles owned by the calling thread.
// Any count >= 0. Never allocates and never reports, so any number of threads
// may call it at once, each with its own scratch.
void invert_rows_batched(float* const* rows, int count, int n, const double* table,
                         double* scratch, peel_kind peel = peel_kind::clipped);

// Name of the instruction-set variant that invert_rows_batched uses now:
// "avx512", "avx2" or "generic". The widest one this machine runs is chosen
// at start-up; all of them give the same bytes.
const char* batched_isa_name();

// Makes invert_rows_batched use the named variant from now on; calls already
// running finish with the one they started with. Returns false, changing
// nothing, if the name is unknown or this machine cannot run it. Meant for
// tests and benchmarks.
bool force_batched_isa(const char* name);

}  // namespace korvind

#endif
