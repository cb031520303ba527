#ifndef KORVIND_INVERSION_SIMD_GENERIC_H
#define KORVIND_INVERSION_SIMD_GENERIC_H

// The vector operations that the lane-batched kernels (batched_kernel.h,
// noise_kernel.h) are written over, one struct per instruction set:
// generic_ops here, avx2_ops in simd_avx2.h, avx512_ops in simd_avx512.h.
// Each provides
//   vec, width (lanes per vec), zero(), set1(double), load(const double*),
//   store(double*, vec) (both unaligned);
//   add, sub, mul, div, sqrt: each correctly rounded, lane by lane, the
//     multiply and the add never fused;
//   clip(x) == (x < 0.0 ? 0.0 : x) and below_zero(x) == (x < 0.0 ? 1.0 : 0.0),
//     lane by lane (NaN and -0.0 compare false);
//   has_block_moves; when true also
//     load_rows_block(double* at, int stride, const float* const* rows, int k)
//     and the same for rows of doubles:
//       at[c * stride + r] = rows[r][k + c] as double, for r, c < width;
//     store_rows_block(float* const* rows, int k, const vec* columns):
//       rows[r][k + c] = lane r of columns[c] rounded to float.
// The generic struct says each operation as the plain expression it stands
// for; the others must give the same bits.
//
// Everything here is in an unnamed namespace: these headers are compiled
// with different instruction-set flags in different translation units, and
// shared inline copies could be merged by the linker into code for the wrong
// machine. For the same reason nothing here calls a standard-library
// template.

#include <cmath>

namespace korvind {
namespace {

// Plain double code for any machine; the compiler may still pair lanes with
// the baseline vector instructions.
struct generic_ops {
  using vec = double;
  static constexpr int width = 1;
  static constexpr bool has_block_moves = false;
  static vec zero() { return 0.0; }
  static vec set1(double x) { return x; }
  static vec load(const double* p) { return *p; }
  static void store(double* p, vec x) { *p = x; }
  static vec add(vec a, vec b) { return a + b; }
  static vec sub(vec a, vec b) { return a - b; }
  static vec mul(vec a, vec b) { return a * b; }
  static vec div(vec a, vec b) { return a / b; }
  static vec sqrt(vec x) { return std::sqrt(x); }
  static vec clip(vec x) { return x < 0.0 ? 0.0 : x; }
  static vec below_zero(vec x) { return x < 0.0 ? 1.0 : 0.0; }
};

}  // namespace
}  // namespace korvind

#endif
