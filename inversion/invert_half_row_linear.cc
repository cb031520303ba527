/*
 * Solves one half-row from the outer edge inwards, keeping negative ring values, then writes the
 * smoothed rings back over the input.
 */
#include "inversion/invert_half_row_linear.h"

#include <cstddef>

#include "inversion/invert_half_row.h"

namespace korvind {

namespace {

double entry(const double* table, int n, int i, int j) {
  // Widened before multiplying, so i * n cannot overflow int.
  return table[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(j)];
}

}  // namespace

void invert_half_row_linear(float* values, int n, const double* table, double* scratch) {
  if (n <= 0) return;
  double* d = scratch;

  // Must ascend: column k's sum reads d[0 .. k-1], empty for k = 0.
  for (int k = 0; k < n; ++k)
    d[k] = (static_cast<double>(values[k]) - ring_projection_sum(k, d, n, table)) /
           entry(table, n, k, k);

  // Reads only d, so no smoothed value feeds another.
  for (int k = 0; k < n; ++k) {
    // Rings 2, 4, -2 give ((1 + 4) - 1) * 0.5 = 2 in the middle.
    if (k == 0 || k == n - 1)
      values[k] = static_cast<float>(d[k]);
    else
      values[k] = static_cast<float>(((0.5 * d[k - 1] + d[k]) + 0.5 * d[k + 1]) * 0.5);
  }
}

}  // namespace korvind
