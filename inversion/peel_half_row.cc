#include "inversion/peel_half_row.h"

#include <cstddef>

#include "inversion/invert_half_row.h"

namespace korvind {

namespace {

double entry(const double* table, int n, int i, int j) {
  return table[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(j)];
}

}  // namespace

int peel_half_row(float* values, int n, const double* table, double* scratch,
                  peel_options options) {
  if (n <= 0) return 0;
  double* d = scratch;
  const bool clip = options.peel == peel_kind::clipped;
  int zeroed = 0;

  for (int k = 0; k < n; ++k) {
    d[k] = (static_cast<double>(values[k]) - ring_projection_sum(k, d, n, table)) /
           entry(table, n, k, k);
    // Clipped before the next column, whose sum reads it.
    if (clip && d[k] < 0.0) {
      d[k] = 0.0;
      ++zeroed;
    }
  }

  // Reads only d, so no smoothed value feeds another.
  for (int k = 0; k < n; ++k) {
    if (!options.smooth || k == 0 || k == n - 1)
      values[k] = static_cast<float>(d[k]);
    else
      values[k] = static_cast<float>(((0.5 * d[k - 1] + d[k]) + 0.5 * d[k + 1]) * 0.5);
  }
  return zeroed;
}

}  // namespace korvind
