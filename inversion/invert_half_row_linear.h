#ifndef KORVIND_INVERSION_INVERT_HALF_ROW_LINEAR_H
#define KORVIND_INVERSION_INVERT_HALF_ROW_LINEAR_H

namespace korvind {

// The reference solve of the linear peel: invert_half_row without the zeroing
// of negative rings, so a negative ring value feeds the sums of the columns
// inside it as it is. Same contract as invert_half_row: replaces the
// projection in values[0 .. n) with the smoothed ring values, scratch holds n
// doubles of the caller that receive the ring values before smoothing; never
// allocates and never reports.
void invert_half_row_linear(float* values, int n, const double* table, double* scratch);

}  // namespace korvind

#endif
