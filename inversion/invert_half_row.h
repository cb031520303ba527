#ifndef KORVIND_INVERSION_INVERT_HALF_ROW_H
#define KORVIND_INVERSION_INVERT_HALF_ROW_H

namespace korvind {

// The part of column k's projection that comes from the rings outside ring k:
// the sum over m = 0 .. k-1 of (entry(m,k) - entry(m+1,k)) * d[m], added in
// ascending m with one accumulator. The fast engine repeats this order lane by
// lane, so the sum must not be split or reordered here.
double ring_projection_sum(int k, const double* d, int n, const double* table);

// The reference solve. Replaces the projection in values[0 .. n) with the
// smoothed ring values; values[0] is the column farthest from the axis and
// table is the n x n path table for width n (see build_path_table). scratch
// holds n doubles owned by the caller, which receive the ring values before
// smoothing. Never allocates and never reports, so any thread may call it
// with its own scratch.
void invert_half_row(float* values, int n, const double* table, double* scratch);

}  // namespace korvind

#endif
