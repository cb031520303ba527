#ifndef KORVIND_ANALYSIS_LEGENDRE_FIT_H
#define KORVIND_ANALYSIS_LEGENDRE_FIT_H

// The weighted least-squares fit of P0, P2 and P4 to one bin's sums, and
// the anisotropy parameters as ratios of its coefficients.

#include "analysis/bin_sums.h"

namespace korvind {

// Coefficients c[0..2] of P0, P2, P4 and their covariance. Entries past
// terms, and the whole covariance when the errors cannot be had, are NaN.
struct legendre_coefficients {
  int terms = 0;
  double c[3];
  double cov[3][3];
  double variance;  // without sigma: the pixels' variance s^2 estimated; else NaN
};

// The bin's normal equations are degenerate when the normalised
// determinant det(G_m) / prod(diag G_m) of its first m terms falls below
// this: fewer distinct directions than terms (exactly 0 but for rounding).
constexpr double degenerate_below = 1e-9;

// Fits the most terms the bin's pixels determine (see distributions.h), with
// errors from the sigma sums when sigma_given, else from the residuals.
legendre_coefficients fit_bin(const bin_geometry_sums& geometry, const bin_data_sums& data,
                              bool sigma_given);

// c[n] / c[0] (n = 1: beta2, n = 2: beta4) and its first-order standard
// error; both NaN when terms <= n or c[0] is 0, the error NaN when the
// covariance is.
void beta_of(const legendre_coefficients& fit, int n, double* beta, double* error);

}  // namespace korvind

#endif
