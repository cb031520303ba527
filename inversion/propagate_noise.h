#ifndef KORVIND_INVERSION_PROPAGATE_NOISE_H
#define KORVIND_INVERSION_PROPAGATE_NOISE_H

namespace korvind {

// The variance of output k of the linear peel on a half-row of width n with
// independent pixel noise of the given variances: the sum over
// j < noise_terms(k, n), ascending, of noise_coefficient(table, n, k, j) *
// variances[j], in one accumulator starting at 0.0. The batched kernel
// repeats this order lane by lane, so the sum must not be split or reordered
// here.
double propagated_variance(int k, const double* variances, int n, const double* table);

// The reference propagation. variances[0 .. n) holds the variance of each
// pixel of one half-row (outer edge first, independent noise, finite and
// >= 0); sigmas[0 .. n) receives the standard deviation of each output of
// the linear peel on that half-row, in the peel's output units:
//   sigmas[k] = (float)sqrt(propagated_variance(k, variances, n, table)).
// table comes from build_noise_table(n) with the smoothing choice of the
// peel. Never allocates and never reports.
void propagate_noise_half_row(const double* variances, float* sigmas, int n,
                              const double* table);

}  // namespace korvind

#endif
