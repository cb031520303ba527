/*
 * Turns pixel variances into output standard deviations, one column at a time.
 */
#include "inversion/propagate_noise.h"

#include <cmath>

#include "inversion/noise_table.h"

namespace korvind {

double propagated_variance(int k, const double* variances, int n, const double* table) {
  double sum = 0.0;
  for (int j = 0; j < noise_terms(k, n); ++j)
    sum += noise_coefficient(table, n, k, j) * variances[j];
  return sum;
}

void propagate_noise_half_row(const double* variances, float* sigmas, int n,
                              const double* table) {
  // The sum stays in double through the square root, so rounding to float happens once per output.
  for (int k = 0; k < n; ++k)
    sigmas[k] = static_cast<float>(std::sqrt(propagated_variance(k, variances, n, table)));
}

}  // namespace korvind
