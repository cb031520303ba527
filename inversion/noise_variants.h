#ifndef KORVIND_INVERSION_NOISE_VARIANTS_H
#define KORVIND_INVERSION_NOISE_VARIANTS_H

// The instruction-set variants of the noise kernels (noise_kernel.h). The
// AVX variants exist only where the build made them (KORVIND_X86) and may
// only be called where the CPU runs them; propagate_noise_rows.cc picks
// among them (isa_dispatch.h).

namespace korvind {

// propagate_noise_rows on one variant: the same contract when sums is
// nullptr; otherwise sigmas is not read (it may be null) and sums[r]
// receives row r's n variances, the sums before the square root.
using propagate_noise_fn = void (*)(const double* const* variances, float* const* sigmas,
                                    int count, int n, const double* table, double* scratch,
                                    double* const* sums);

// Solves the linear peel of the unit vectors of one group of columns,
// j0 .. j0 + returned count - 1, into scratch (noise_build_scratch_size(n)
// doubles, any alignment): sets *columns to where the group's values start,
// column j0 + l's ring k (j0 <= k < n) at (*columns)[(k - j0) * count + l].
// Columns at or past n solve a zero row.
using solve_unit_columns_fn = int (*)(double* scratch, int n, const double* path, int j0,
                                      const double** columns);

void propagate_noise_rows_generic(const double* const* variances, float* const* sigmas,
                                  int count, int n, const double* table, double* scratch,
                                  double* const* sums);
int solve_unit_columns_generic(double* scratch, int n, const double* path, int j0,
                               const double** columns);

#if KORVIND_X86
void propagate_noise_rows_avx2(const double* const* variances, float* const* sigmas, int count,
                               int n, const double* table, double* scratch,
                               double* const* sums);
int solve_unit_columns_avx2(double* scratch, int n, const double* path, int j0,
                            const double** columns);
void propagate_noise_rows_avx512(const double* const* variances, float* const* sigmas,
                                 int count, int n, const double* table, double* scratch,
                                 double* const* sums);
int solve_unit_columns_avx512(double* scratch, int n, const double* path, int j0,
                              const double** columns);
#endif

// The batched propagation's variances before the square root, on the
// variant chosen now: sums[r] receives n doubles for row r. For tests, which
// can then compare every double with propagated_variance.
void propagate_variances_batched(const double* const* variances, double* const* sums, int count,
                                 int n, const double* table, double* scratch);

// The unit-column solve of the variant chosen now (see noise_isa_name).
solve_unit_columns_fn selected_unit_columns_solver();

}  // namespace korvind

#endif
