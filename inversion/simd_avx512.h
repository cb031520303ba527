#ifndef KORVIND_INVERSION_SIMD_AVX512_H
#define KORVIND_INVERSION_SIMD_AVX512_H

// The vector operations on AVX-512, eight lanes of double: the contract is
// in simd_generic.h. They need only AVX-512F, but the files that use them
// are built with -mavx512f -mavx512dq, which lets the compiler use DQ's
// conversions in the code around them (the clip counts' double to int64),
// and run only where the CPU reports both (isa_dispatch.cc). The separate
// multiply and add are kept apart by -ffp-contract=off. In an unnamed
// namespace, as simd_generic.h explains.

// GCC 12's AVX-512 intrinsics fill don't-care operands with a self-initialised
// variable, which -Wuninitialized reports at every inlined use.
// clang knows only the first of the two warnings and would warn about the other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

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
  static vec sqrt(vec x) { return _mm512_sqrt_pd(x); }
  // Ordered less-than: NaN and -0.0 compare false and pass through.
  static vec clip(vec x) {
    const vec z = _mm512_setzero_pd();
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, z, _CMP_LT_OQ), x, z);
  }
  static vec below_zero(vec x) {
    return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ),
                               _mm512_set1_pd(1.0));
  }

  static constexpr bool has_block_moves = true;

  // Transposes the 8 x 8 matrix held one row per vector; its own inverse.
  static void transpose(vec (&r)[8]) {
    vec t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
      t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
      u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
      u[i + 1] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xDD);
      u[i + 2] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);
      u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xDD);
    }
    // u[0..3] hold columns {0,4}, {2,6}, {1,5}, {3,7} of rows 0-3; u[4..7] of rows 4-7.
    r[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
    r[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
    r[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
    r[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
  }

  static void store_columns(double* at, int stride, vec (&r)[8]) {
    transpose(r);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) _mm512_storeu_pd(at + c * stride, r[c]);
  }

  static void load_rows_block(double* at, int stride, const float* const* rows, int k) {
    vec r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm512_cvtps_pd(_mm256_loadu_ps(rows[i] + k));
    store_columns(at, stride, r);
  }

  static void load_rows_block(double* at, int stride, const double* const* rows, int k) {
    vec r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm512_loadu_pd(rows[i] + k);
    store_columns(at, stride, r);
  }

  static void store_rows_block(float* const* rows, int k, const vec* columns) {
    vec r[8];
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) r[c] = columns[c];
    transpose(r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_storeu_ps(rows[i] + k, _mm512_cvtpd_ps(r[i]));
  }
};

}  // namespace
}  // namespace korvind

#endif
