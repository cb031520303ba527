// The lane-batched solve and projection on AVX2: built with -mavx2, called
// only where the CPU reports it.
#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"
#include "inversion/simd_avx2.h"

namespace korvind {

std::int64_t invert_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                                      double* scratch, double* const* rings, peel_kind peel,
                                      bool smooth) {
  return invert_rows_peel<avx2_ops, 2, 32>(peel, smooth, rows, count, n, table, scratch, rings);
}

void project_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                               double* scratch) {
  project_rows<avx2_ops, 2, 32>(rows, count, n, table, scratch);
}

}  // namespace korvind
