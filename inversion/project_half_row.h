#ifndef KORVIND_INVERSION_PROJECT_HALF_ROW_H
#define KORVIND_INVERSION_PROJECT_HALF_ROW_H

namespace korvind {

// The reference forward projection under the peel's ring model, the inverse
// of the unsmoothed linear peel: replaces the ring values d in values[0 .. n)
// (outer edge first, as the unsmoothed linear peel leaves them) with the
// projection they make,
//   p[k] = ring_projection_sum(k, d, n, table) + entry(k,k) * d[k],
// the sum over the rings outside ring k added in ascending m from 0.0, as
// the peel adds it, then ring k's own part. table is the n x n path table of
// width n in either geometry. Floats in and out like the peel, double inside:
// scratch holds n doubles of the caller, which receive the ring values
// widened to double, and each p[k] is rounded to float once, at the end.
// Never allocates and never reports.
void project_half_row(float* values, int n, const double* table, double* scratch);

}  // namespace korvind

#endif
