// Built with -mavx2; only called where the CPU reports AVX2. The separate
// multiply and add are kept apart by -ffp-contract=off.
#include <immintrin.h>

#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"

namespace korvind {

namespace {

struct avx2_noise_ops {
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

  static void load_rows_block(double* at, int stride, const double* const* rows, int k) {
    vec r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm256_loadu_pd(rows[i] + k);
    transpose(r);
    for (int c = 0; c < 4; ++c) _mm256_storeu_pd(at + c * stride, r[c]);
  }

  static void store_rows_block(float* const* rows, int k, const vec* columns) {
    vec r[4];
    for (int c = 0; c < 4; ++c) r[c] = columns[c];
    transpose(r);
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(rows[i] + k, _mm256_cvtpd_ps(r[i]));
  }
};

constexpr int unit_tile_vectors = 2;

}  // namespace

void propagate_noise_rows_avx2(const double* const* variances, float* const* sigmas, int count,
                               int n, const double* table, double* scratch,
                               double* const* sums) {
  propagate_rows<avx2_noise_ops, 2, 32>(variances, sigmas, count, n, table, scratch, sums);
}

int solve_unit_columns_avx2(double* scratch, int n, const double* path, int j0,
                            const double** columns) {
  constexpr int group = unit_tile_vectors * avx2_noise_ops::width;
  double* d = noise_align_64(scratch);
  solve_unit_columns<avx2_noise_ops, unit_tile_vectors>(
      d, d + static_cast<std::size_t>(n) * group, n, path, j0);
  *columns = d;
  return group;
}

}  // namespace korvind
