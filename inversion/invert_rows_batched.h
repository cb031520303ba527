#ifndef KORVIND_INVERSION_INVERT_ROWS_BATCHED_H
#define KORVIND_INVERSION_INVERT_ROWS_BATCHED_H

#include <cstddef>
#include <cstdint>

#include "inversion/peel_options.h"

namespace korvind {

// Doubles of scratch that invert_rows_batched needs for width n, enough for
// every instruction-set variant (0 when n <= 0). Any alignment works.
std::size_t batch_scratch_size(int n);

// Inverts count half-rows of width n in place: rows[r] points to n floats,
// outer edge first, and ends up holding exactly the bytes that
// peel_half_row with the same options would leave there (with smoothing on,
// those of invert_half_row for the clipped peel and of
// invert_half_row_linear for the linear one). table comes from
// build_ring_table(n) in either geometry (the rows then are in that
// geometry), scratch holds batch_scratch_size(n) doubles owned by the calling
// thread. Any count >= 0. Returns how many rings the clipped peel set to 0 in
// all the rows, the sum of what peel_half_row returns for each; 0 for the
// linear peel. Never allocates and never reports, so any number of threads
// may call it at once, each with its own scratch.
std::int64_t invert_rows_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, peel_options options = peel_options());

// Name of the instruction-set variant that invert_rows_batched and
// project_rows_batched use now: "avx512", "avx2" or "generic". The widest one
// this machine runs is chosen at start-up; all of them give the same bytes.
const char* batched_isa_name();

// Makes both use the named variant from now on; calls already running finish
// with the one they started with. Returns false, changing nothing, if the
// name is unknown or this machine cannot run it. Meant for tests and
// benchmarks.
bool force_batched_isa(const char* name);

}  // namespace korvind

#endif
