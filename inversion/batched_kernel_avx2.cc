// Built with -mavx2; only called where the CPU reports AVX2. The separate
// multiply and add are kept apart by -ffp-contract=off.
#include <immintrin.h>

#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"

namespace korvind {

namespace {

struct avx2_ops {
  using vec = __m256d;
  static constexpr bool has_block_moves = false;
  static constexpr int width = 4;
  static vec zero() { return _mm256_setzero_pd(); }
  static vec set1(double x) { return _mm256_set1_pd(x); }
  static vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vec x) { _mm256_storeu_pd(p, x); }
  static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
  static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
  // Ordered less-than: NaN and -0.0 compare false and pass through.
  static vec clip(vec x) {
    const vec z = _mm256_setzero_pd();
    return _mm256_blendv_pd(x, z, _mm256_cmp_pd(x, z, _CMP_LT_OQ));
  }
};

}  // namespace

void invert_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                              double* scratch, double* const* rings) {
  invert_rows<avx2_ops, 2, 32>(rows, count, n, table, scratch, rings);
}

}  // namespace korvind
