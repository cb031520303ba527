#include "inversion/invert_half_row.h"

#include <cstddef>

namespace korvind {

namespace {

double entry(const double* table, int n, int i, int j) {
  return table[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(j)];
}

}  // namespace

double ring_projection_sum(int k, const double* d, int n, const double* table) {
  double sum = 0.0;
  for (int m = 0; m < k; ++m)
    sum += (entry(table, n, m, k) - entry(table, n, m + 1, k)) * d[m];
  return sum;
}

void invert_half_row(float* values, int n, const double* table, double* scratch) {
  if (n <= 0) return;
  double* d = scratch;

  for (int k = 0; k < n; ++k) {
    d[k] = (static_cast<double>(values[k]) - ring_projection_sum(k, d, n, table)) /
           entry(table, n, k, k);
    // Clipped before the next column, whose sum reads it.
    if (d[k] < 0.0) d[k] = 0.0;
  }

  // Reads only d, so no smoothed value feeds another.
  for (int k = 0; k < n; ++k) {
    if (k == 0 || k == n - 1)
      values[k] = static_cast<float>(d[k]);
    else
      values[k] = static_cast<float>(((0.5 * d[k - 1] + d[k]) + 0.5 * d[k + 1]) * 0.5);
  }
}

}  // namespace korvind
