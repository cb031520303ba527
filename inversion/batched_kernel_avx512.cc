// The lane-batched solve and projection on AVX-512: built with -mavx512f
// -mavx512dq, called only where the CPU reports both.
#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"
#include "inversion/simd_avx512.h"

namespace korvind {

std::int64_t invert_rows_batched_avx512(float* const* rows, int count, int n,
                                        const double* table, double* scratch,
                                        double* const* rings, peel_kind peel, bool smooth) {
  return invert_rows_peel<avx512_ops, 4, 32>(peel, smooth, rows, count, n, table, scratch,
                                             rings);
}

void project_rows_batched_avx512(float* const* rows, int count, int n, const double* table,
                                 double* scratch) {
  project_rows<avx512_ops, 4, 32>(rows, count, n, table, scratch);
}

}  // namespace korvind
