// The noise propagation and the unit-column solve on AVX2: built with
// -mavx2, called only where the CPU reports it.
#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"
#include "inversion/simd_avx2.h"

namespace korvind {

void propagate_noise_rows_avx2(const double* const* variances, float* const* sigmas, int count,
                               int n, const double* table, double* scratch,
                               double* const* sums) {
  propagate_rows<avx2_ops, 2, 32>(variances, sigmas, count, n, table, scratch, sums);
}

int solve_unit_columns_avx2(double* scratch, int n, const double* path, int j0,
                            const double** columns) {
  return solve_unit_column_group<avx2_ops, 2>(scratch, n, path, j0, columns);
}

}  // namespace korvind
