#ifndef KORVIND_INVERSION_PEEL_HALF_ROW_H
#define KORVIND_INVERSION_PEEL_HALF_ROW_H

#include "inversion/peel_options.h"

namespace korvind {

// The reference solve with every choice of options: replaces the projection
// in values[0 .. n) with the ring values, smoothed or not, of the peel that
// options names. values[0] is the column farthest from the axis and table is
// the n x n path table for width n in either geometry (build_path_table).
// scratch holds n doubles owned by the caller, which receive the ring values
// before smoothing. With smoothing on it leaves exactly the bytes that
// invert_half_row (clipped) or invert_half_row_linear (linear) leaves;
// without, each value is its ring value rounded to float.
//
// Returns how many rings the clipped peel set to 0, those that came out below
// zero (NaN and -0.0 are not); always 0 for the linear peel. Never allocates
// and never reports.
int peel_half_row(float* values, int n, const double* table, double* scratch,
                  peel_options options);

}  // namespace korvind

#endif
