// The peel and the forward projection against exact Abel integrals of smooth
// profiles, in both geometries, and the projection as the inverse of the
// unsmoothed linear peel. Column j's sample is the full line integral of f
// along its line of sight (through the column's centre, at distance
// n - j - 0.5 from the axis for boundary and n - 1 - j for centre); the peel
// leaves 2f (half path lengths, pixel of 1), so f is its value / 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "inversion/geometry.h"
#include "inversion/path_table.h"
#include "inversion/peel_half_row.h"
#include "inversion/project_half_row.h"

namespace korvind {
namespace {

const double pi = 3.14159265358979323846;

struct profile {
  const char* name;
  double (*f)(double r);
  double peak;
};

constexpr double gauss_sigma = 60.0;

double gaussian(double r) { return std::exp(-0.5 * (r / gauss_sigma) * (r / gauss_sigma)); }

// Its Abel integral in closed form: sqrt(2 pi) sigma exp(-y^2 / (2 sigma^2)).
double gaussian_abel(double y) {
  return std::sqrt(2.0 * pi) * gauss_sigma * gaussian(y);
}

// Two rings of Gaussian section, nothing on the axis.
double two_rings(double r) {
  const double a = (r - 100.0) / 12.0, b = (r - 210.0) / 12.0;
  return std::exp(-0.5 * a * a) + 0.5 * std::exp(-0.5 * b * b);
}

// The line integral of f along the line at distance y from the axis,
// 2 * integral over t >= 0 of f(sqrt(y^2 + t^2)): smooth in t, so 8-point
// Gauss-Legendre on steps of a quarter pixel is exact to rounding. Stops
// where r passes r_end, past which f is below 1e-30.
double abel_by_quadrature(double (*f)(double), double y, double r_end) {
  static const double node[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                 0.9602898564975363};
  static const double weight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                   0.1012285362903763};
  const double t_end = r_end > y ? std::sqrt(r_end * r_end - y * y) : 0.0;
  const double step = 0.25;
  double sum = 0.0;
  for (double t0 = 0.0; t0 < t_end; t0 += step) {
    const double mid = t0 + 0.5 * step, half = 0.5 * step;
    double part = 0.0;
    for (int i = 0; i < 4; ++i) {
      for (const double t : {mid - half * node[i], mid + half * node[i]})
        part += weight[i] * f(std::sqrt(y * y + t * t));
    }
    sum += part * half;
  }
  return 2.0 * sum;
}

constexpr double r_end = 700.0;

const profile profiles[] = {{"gaussian", gaussian, 1.0}, {"two_rings", two_rings, 1.0}};

// Distance of column j's line of sight from the axis, which is also the
// centre of ring j.
double column_radius(int j, int n, geometry g) {
  return g == geometry::centre ? n - 1.0 - j : n - j - 0.5;
}

std::vector<double> path_table(int n, geometry g) {
  std::vector<double> t(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  build_path_table(t.data(), n, g);
  return t;
}

const char* geometry_name(geometry g) { return g == geometry::centre ? "centre" : "boundary"; }

TEST(abel_quadrature, matches_the_gaussian_closed_form) {
  for (double y : {0.0, 0.5, 17.0, 60.0, 150.0}) {
    const double exact = gaussian_abel(y);
    EXPECT_NEAR(abel_by_quadrature(gaussian, y, r_end), exact, 1e-12 * gaussian_abel(0.0)) << y;
  }
}

// The exact projection of each profile, peeled linearly without smoothing:
// the RMS error over the rings whose centre lies between 5 % and 95 % of the
// half's outer radius within 0.1 % of the peak, and each of the three
// innermost rings within 1 %.
TEST(analytic_peel, recovers_smooth_profiles_in_both_geometries) {
  const int n = 300;
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    const std::vector<double> table = path_table(n, g);
    const double outer = g == geometry::centre ? n - 0.5 : n;
    for (const profile& pr : profiles) {
      SCOPED_TRACE(std::string(geometry_name(g)) + " " + pr.name);
      std::vector<float> row(n);
      for (int j = 0; j < n; ++j)
        row[static_cast<std::size_t>(j)] =
            static_cast<float>(abel_by_quadrature(pr.f, column_radius(j, n, g), r_end));
      std::vector<double> scratch(n);
      peel_half_row(row.data(), n, table.data(), scratch.data(),
                    peel_options(peel_kind::linear, false));
      double squares = 0.0, worst_inner = 0.0;
      int counted = 0;
      for (int j = 0; j < n; ++j) {
        const double r = column_radius(j, n, g);
        const double error = row[static_cast<std::size_t>(j)] / 2.0 - pr.f(r);
        if (r >= 0.05 * outer && r <= 0.95 * outer) {
          squares += error * error;
          ++counted;
        }
        if (j >= n - 3) worst_inner = std::max(worst_inner, std::fabs(error));
      }
      const double rms = std::sqrt(squares / counted) / pr.peak;
      std::printf("peel %-8s %-9s rms %.2e of peak, innermost %.2e\n", geometry_name(g), pr.name,
                  rms, worst_inner / pr.peak);
      EXPECT_LT(rms, 1e-3);
      EXPECT_LT(worst_inner / pr.peak, 1e-2);
    }
  }
}

// The forward projection of the profiles' ring values (2f at each ring's
// centre) against the exact Abel integral: the ring model holds f constant
// across a ring, which is all that differs.
TEST(analytic_projection, matches_the_abel_integral_in_both_geometries) {
  const int n = 300;
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    const std::vector<double> table = path_table(n, g);
    for (const profile& pr : profiles) {
      SCOPED_TRACE(std::string(geometry_name(g)) + " " + pr.name);
      std::vector<float> row(n);
      for (int j = 0; j < n; ++j)
        row[static_cast<std::size_t>(j)] = static_cast<float>(2.0 * pr.f(column_radius(j, n, g)));
      std::vector<double> scratch(n);
      project_half_row(row.data(), n, table.data(), scratch.data());
      double worst = 0.0, largest = 0.0;
      for (int j = 0; j < n; ++j) {
        const double exact = abel_by_quadrature(pr.f, column_radius(j, n, g), r_end);
        largest = std::max(largest, exact);
        worst = std::max(worst, std::fabs(row[static_cast<std::size_t>(j)] - exact));
      }
      std::printf("projection %-8s %-9s worst %.2e of the largest sample\n", geometry_name(g),
                  pr.name, worst / largest);
      EXPECT_LT(worst / largest, 1e-3);
    }
  }
}

// A ring model's own projection comes back exactly up to rounding: the
// projection of a uniform disk filling the half is its chord, the first row
// of the path table, doubled.
TEST(analytic_projection, uniform_disk_gives_its_chords) {
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    SCOPED_TRACE(geometry_name(g));
    const int n = 57;
    const std::vector<double> table = path_table(n, g);
    std::vector<float> row(n, 2.0f);
    std::vector<double> scratch(n);
    project_half_row(row.data(), n, table.data(), scratch.data());
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(row[static_cast<std::size_t>(j)], 2.0 * path_entry(0, j, n, g), 1e-4) << j;
  }
}

// peel then project gives the row back. The ring values reach the
// projection rounded to float, and each carries that rounding into every
// column inside it, weighted by its path length there: for column k the
// error is at most 2^-24 * sum over m <= k of w(m,k) |d[m]|, plus half an
// ulp of the result (the double arithmetic adds about n * 2^-53 of the same
// sum, which the 1 % margin covers). On rows of noise the rings alternate in
// sign, so that sum reaches some 40 ulps of the row's largest sample at
// width 1000; the roundings are independent and mostly cancel, and on these
// seeded rows no column is off by more than 3 such ulps, which the second
// check holds to 4.
TEST(round_trip, projection_undoes_the_unsmoothed_linear_peel) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> noise(0.0f, 65535.0f);
  std::uniform_real_distribution<float> small(-1.0f, 1.0f);
  double worst_ulps = 0.0;
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    for (int n : {1, 2, 3, 8, 65, 300, 1000}) {
      SCOPED_TRACE(std::string(geometry_name(g)) + " width " + std::to_string(n));
      const std::vector<double> table = path_table(n, g);
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<float> row(n);
        for (int j = 0; j < n; ++j) {
          float& v = row[static_cast<std::size_t>(j)];
          if (kind == 0) v = noise(rng);
          if (kind == 1) v = small(rng);  // signed, near zero
          if (kind == 2)                  // smooth, with a little noise
            v = static_cast<float>(1000.0 * gaussian_abel(column_radius(j, n, g) * 300.0 / n) +
                                   small(rng));
        }
        const std::vector<float> input = row;
        std::vector<double> scratch(n);
        peel_half_row(row.data(), n, table.data(), scratch.data(),
                      peel_options(peel_kind::linear, false));
        const std::vector<float> rings = row;
        project_half_row(row.data(), n, table.data(), scratch.data());
        float magnitude = 0.0f;
        for (float v : input) magnitude = std::max(magnitude, std::fabs(v));
        const double ulp = std::nextafter(magnitude, INFINITY) - magnitude;
        for (int k = 0; k < n; ++k) {
          // The bound above, from the float ring values themselves.
          double carried = 0.0;
          for (int m = 0; m <= k; ++m) {
            const double w = m < k ? path_entry(m, k, n, g) - path_entry(m + 1, k, n, g)
                                   : path_entry(k, k, n, g);
            carried += w * std::fabs(rings[static_cast<std::size_t>(m)]);
          }
          const double a = input[static_cast<std::size_t>(k)];
          const double b = row[static_cast<std::size_t>(k)];
          const double bound = std::ldexp(carried, -24) * 1.01 +
                               0.5 * (std::nextafter(std::fabs(static_cast<float>(a)), INFINITY) -
                                      std::fabs(static_cast<float>(a)));
          ASSERT_LE(std::fabs(a - b), bound) << "kind " << kind << " column " << k;
          worst_ulps = std::max(worst_ulps, std::fabs(a - b) / ulp);
          EXPECT_LE(std::fabs(a - b), 4.0 * ulp) << "kind " << kind << " column " << k;
        }
      }
    }
  }
  std::printf("round trip: worst %.1f ulps of the row's largest sample\n", worst_ulps);
}

}  // namespace
}  // namespace korvind
