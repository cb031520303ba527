// The noise propagation and the unit-column solve on AVX-512: built with
// -mavx512f -mavx512dq, called only where the CPU reports both.
#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"
#include "inversion/simd_avx512.h"

namespace korvind {

void propagate_noise_rows_avx512(const double* const* variances, float* const* sigmas,
                                 int count, int n, const double* table, double* scratch,
                                 double* const* sums) {
  propagate_rows<avx512_ops, 4, 32>(variances, sigmas, count, n, table, scratch, sums);
}

int solve_unit_columns_avx512(double* scratch, int n, const double* path, int j0,
                              const double** columns) {
  return solve_unit_column_group<avx512_ops, 4>(scratch, n, path, j0, columns);
}

}  // namespace korvind
