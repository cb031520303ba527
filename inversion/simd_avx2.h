#ifndef KORVIND_INVERSION_SIMD_AVX2_H
#define KORVIND_INVERSION_SIMD_AVX2_H

// The vector operations on AVX2, four lanes of double: the contract is in
// simd_generic.h. Only for files built with -mavx2, whose code runs only
// where the CPU reports AVX2 (isa_dispatch.cc). The separate multiply and
// add are kept apart by -ffp-contract=off. In an unnamed namespace, as
// simd_generic.h explains.

#include <immintrin.h>

namespace korvind {
namespace {

struct avx2_ops {
  using vec = __m256d;
  static constexpr int width = 4;
  static vec zero() { return _mm256_setzero_pd(); }
  static vec set1(double x) { return _mm256_set1_pd(x); }
  static vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vec x) { _mm256_storeu_pd(p, x); }
  static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
  static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
  static vec sqrt(vec x) { return _mm256_sqrt_pd(x); }
  // Ordered less-than: NaN and -0.0 compare false and pass through.
  static vec clip(vec x) {
    const vec z = _mm256_setzero_pd();
    return _mm256_blendv_pd(x, z, _mm256_cmp_pd(x, z, _CMP_LT_OQ));
  }
  static vec below_zero(vec x) {
    return _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ),
                         _mm256_set1_pd(1.0));
  }

  static constexpr bool has_block_moves = true;

  // Transposes the 4 x 4 matrix held one row per vector; its own inverse.
  static void transpose(vec (&r)[4]) {
    const vec t0 = _mm256_unpacklo_pd(r[0], r[1]);
    const vec t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const vec t2 = _mm256_unpacklo_pd(r[2], r[3]);
    const vec t3 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }

  static void store_columns(double* at, int stride, vec (&r)[4]) {
    transpose(r);
    for (int c = 0; c < 4; ++c) _mm256_storeu_pd(at + c * stride, r[c]);
  }

  static void load_rows_block(double* at, int stride, const float* const* rows, int k) {
    vec r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm256_cvtps_pd(_mm_loadu_ps(rows[i] + k));
    store_columns(at, stride, r);
  }

  static void load_rows_block(double* at, int stride, const double* const* rows, int k) {
    vec r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm256_loadu_pd(rows[i] + k);
    store_columns(at, stride, r);
  }

  static void store_rows_block(float* const* rows, int k, const vec* columns) {
    vec r[4];
    for (int c = 0; c < 4; ++c) r[c] = columns[c];
    transpose(r);
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(rows[i] + k, _mm256_cvtpd_ps(r[i]));
  }
};

}  // namespace
}  // namespace korvind

#endif
