#include "analysis/legendre_fit.h"

#include <cmath>
#include <limits>

namespace korvind {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Rows: P0, P2, P4 as polynomials in c = cos^2 theta (coefficients of 1, c,
// c^2). The sums come in powers of c, which keeps the pass cheap; the
// solve is in the Legendre basis, where the matrix is far better
// conditioned.
constexpr double legendre[3][3] = {
    {1.0, 0.0, 0.0},
    {-0.5, 1.5, 0.0},
    {0.375, -3.75, 4.375},
};

// out[a][b] = sum over m, n of legendre[a][m] legendre[b][n] h[m + n]: the
// Hankel matrix of power sums h, in the Legendre basis.
void to_legendre(const double h[5], double out[3][3]) {
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double sum = 0.0;
      for (int m = 0; m < 3; ++m) {
        for (int n = 0; n < 3; ++n) sum += legendre[a][m] * legendre[b][n] * h[m + n];
      }
      out[a][b] = sum;
    }
  }
}

// The most leading terms whose normal matrix g is not degenerate.
int rank_of(const double g[3][3]) {
  if (!(g[0][0] > 0.0)) return 0;
  const double minor2 = g[0][0] * g[1][1] - g[0][1] * g[0][1];
  const double det3 = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[1][2]) +
                      g[0][1] * (g[1][2] * g[0][2] - g[0][1] * g[2][2]) +
                      g[0][2] * (g[0][1] * g[1][2] - g[1][1] * g[0][2]);
  if (det3 > degenerate_below * g[0][0] * g[1][1] * g[2][2]) return 3;
  if (minor2 > degenerate_below * g[0][0] * g[1][1]) return 2;
  return 1;
}

// The inverse of the leading m x m block of g, by cofactors.
void invert_leading(const double g[3][3], int m, double inv[3][3]) {
  if (m == 1) {
    inv[0][0] = 1.0 / g[0][0];
  } else if (m == 2) {
    const double det = g[0][0] * g[1][1] - g[0][1] * g[0][1];
    inv[0][0] = g[1][1] / det;
    inv[0][1] = inv[1][0] = -g[0][1] / det;
    inv[1][1] = g[0][0] / det;
  } else {
    const double c00 = g[1][1] * g[2][2] - g[1][2] * g[1][2];
    const double c01 = g[0][2] * g[1][2] - g[0][1] * g[2][2];
    const double c02 = g[0][1] * g[1][2] - g[0][2] * g[1][1];
    const double det = g[0][0] * c00 + g[0][1] * c01 + g[0][2] * c02;
    inv[0][0] = c00 / det;
    inv[0][1] = inv[1][0] = c01 / det;
    inv[0][2] = inv[2][0] = c02 / det;
    inv[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[0][2]) / det;
    inv[1][2] = inv[2][1] = (g[0][1] * g[0][2] - g[0][0] * g[1][2]) / det;
    inv[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[0][1]) / det;
  }
}

// a b a over the leading m x m blocks (a and b symmetric).
void sandwich(const double a[3][3], const double b[3][3], int m, double out[3][3]) {
  double ab[3][3];
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += a[i][k] * b[k][j];
      ab[i][j] = sum;
    }
  }
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += ab[i][k] * a[k][j];
      out[i][j] = sum;
    }
  }
}

}  // namespace

legendre_coefficients fit_bin(const bin_geometry_sums& geometry, const bin_data_sums& data,
                              bool sigma_given) {
  legendre_coefficients fit;
  fit.variance = nan;
  for (int a = 0; a < 3; ++a) {
    fit.c[a] = nan;
    for (int b = 0; b < 3; ++b) fit.cov[a][b] = nan;
  }
  double g[3][3];
  to_legendre(geometry.gram, g);
  const int m = rank_of(g);
  fit.terms = m;
  if (m == 0) return fit;

  double d[3];
  for (int a = 0; a < 3; ++a) {
    d[a] = 0.0;
    for (int n = 0; n < 3; ++n) d[a] += legendre[a][n] * data.data[n];
  }
  double inv[3][3];
  invert_leading(g, m, inv);
  for (int a = 0; a < m; ++a) {
    double sum = 0.0;
    for (int b = 0; b < m; ++b) sum += inv[a][b] * d[b];
    fit.c[a] = sum;
  }

  double noise[3][3];
  if (sigma_given) {
    to_legendre(data.noise, noise);
  } else {
    // The residuals leave nothing to judge from when every weighted pixel
    // is needed to pin the terms down.
    if (geometry.weighted <= static_cast<double>(m)) return fit;
    double square[3][3];
    to_legendre(geometry.square, square);
    double trace = 0.0;  // tr(C X^T W^2 X)
    double explained = 0.0;
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) trace += inv[a][b] * square[b][a];
      explained += fit.c[a] * d[a];
    }
    const double freedom = geometry.gram[0] - trace;
    if (!(freedom > 0.0)) return fit;
    const double residual = data.noise[0] - explained;
    // Rounding can take a perfect fit's residual a hair below zero.
    const double variance = (residual > 0.0 ? residual : 0.0) / freedom;
    fit.variance = variance;
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) noise[a][b] = variance * square[a][b];
    }
  }
  double cov[3][3];
  sandwich(inv, noise, m, cov);
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) fit.cov[a][b] = cov[a][b];
  }
  return fit;
}

void beta_of(const legendre_coefficients& fit, int n, double* beta, double* error) {
  *beta = nan;
  *error = nan;
  if (fit.terms <= n || fit.c[0] == 0.0 || std::isnan(fit.c[0]) || std::isnan(fit.c[n])) return;
  const double c0 = fit.c[0];
  const double b = fit.c[n] / c0;
  *beta = b;
  const double variance =
      (fit.cov[n][n] - 2.0 * b * fit.cov[0][n] + b * b * fit.cov[0][0]) / (c0 * c0);
  // Rounding can take a vanishing variance a hair below zero.
  *error = std::isnan(variance) ? nan : std::sqrt(variance > 0.0 ? variance : 0.0);
}

}  // namespace korvind
