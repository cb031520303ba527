#include "inversion/project_half_row.h"

#include <cstddef>

#include "inversion/invert_half_row.h"

namespace korvind {

void project_half_row(float* values, int n, const double* table, double* scratch) {
  if (n <= 0) return;
  double* d = scratch;
  // Every column reads the rings outside it, so none may be overwritten
  // before all are read: the projection goes back into values only.
  for (int k = 0; k < n; ++k) d[k] = static_cast<double>(values[k]);
  for (int k = 0; k < n; ++k) {
    const double diagonal = table[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) +
                                  static_cast<std::size_t>(k)];
    values[k] = static_cast<float>(ring_projection_sum(k, d, n, table) + diagonal * d[k]);
  }
}

}  // namespace korvind
