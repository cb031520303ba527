// Built with -mavx512f -mavx512dq; only called where the CPU reports both.
// The separate multiply and add are kept apart by -ffp-contract=off.
#include <immintrin.h>

#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"

namespace korvind {

namespace {

struct avx512_ops {
  using vec = __m512d;
  static constexpr int width = 8;
  static vec zero() { return _mm512_setzero_pd(); }
  static vec set1(double x) { return _mm512_set1_pd(x); }
  static vec load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, vec x) { _mm512_storeu_pd(p, x); }
  static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
  static vec sub(vec a, vec b) { return _mm512_sub_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
  static vec div(vec a, vec b) { return _mm512_div_pd(a, b); }
  // Ordered less-than: NaN and -0.0 compare false and pass through.
  static vec clip(vec x) {
    const vec z = _mm512_setzero_pd();
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, z, _CMP_LT_OQ), x, z);
  }
};

}  // namespace

void invert_rows_batched_avx512(float* const* rows, int count, int n, const double* table,
                                double* scratch, double* const* rings) {
  invert_rows<avx512_ops, 4, 32>(rows, count, n, table, scratch, rings);
}

}  // namespace korvind
