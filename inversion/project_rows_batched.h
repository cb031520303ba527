#ifndef KORVIND_INVERSION_PROJECT_ROWS_BATCHED_H
#define KORVIND_INVERSION_PROJECT_ROWS_BATCHED_H

#include <cstddef>

namespace korvind {

// Doubles of scratch that project_rows_batched needs for width n, enough for
// every instruction-set variant (0 when n <= 0). Any alignment works. About
// twice batch_scratch_size(n): the ring values stay while the projections are
// formed.
std::size_t projection_scratch_size(int n);

// Projects count half-rows of width n in place: rows[r] points to n ring
// values (floats, outer edge first) and ends up holding exactly the bytes
// that project_half_row would leave there. table comes from
// build_ring_table(n) in the geometry of the rings, scratch holds
// projection_scratch_size(n) doubles owned by the calling thread. Any
// count >= 0. Uses the instruction-set variant that invert_rows_batched uses
// (force_batched_isa). Never allocates and never reports, so any number of
// threads may call it at once, each with its own scratch.
void project_rows_batched(float* const* rows, int count, int n, const double* table,
                          double* scratch);

}  // namespace korvind

#endif
