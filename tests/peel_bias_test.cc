// The two peels as estimators, on many Poisson-noisy rows of one sparse
// profile: the linear peel's mean is the inversion of the noise-free
// projection, column by column; the clipped peel's is not, and its total
// comes out too high. A property of the estimators, so the rows are seeded
// and the bounds are in standard errors of the mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "inversion/path_table.h"
#include "inversion/peel_kind.h"
#include "inversion/solver.h"

namespace korvind {
namespace {

constexpr int width = 64;       // one half-row
constexpr int noisy_rows = 20000;
constexpr double peak_counts = 20.0;  // the noise-free projection's largest sample

// Ring j (centre n - j - 0.5 from the axis) of two thin rings, an inner and
// an outer one, on a faint glow: sparse data, where most columns see a count
// in only a few rows, but every column sees one in some.
double profile(int j) {
  const double r = width - j - 0.5;
  const double inner = (r - 12.0) / 2.0, outer = (r - 40.0) / 1.5;
  return std::exp(-0.5 * inner * inner) + 0.6 * std::exp(-0.5 * outer * outer) + 0.01;
}

// The projection of profile in the ring model that the peel inverts, scaled
// to peak_counts: column k collects every ring m <= k times its half path
// through ring m.
std::vector<double> projection() {
  std::vector<double> p(width, 0.0);
  double largest = 0.0;
  for (int k = 0; k < width; ++k) {
    for (int m = 0; m <= k; ++m) {
      const double inner = m < k ? half_chord(m + 1, k + 0.5, width) : 0.0;
      p[static_cast<std::size_t>(k)] += profile(m) * (half_chord(m, k + 0.5, width) - inner);
    }
    largest = std::max(largest, p[static_cast<std::size_t>(k)]);
  }
  for (double& v : p) v *= peak_counts / largest;
  return p;
}

// Per column: mean and standard error of the solve's output over the noisy
// rows, and the same for the r-weighted total (sum of value * radius, the
// amount of the object in the half-row).
struct peel_means {
  std::vector<double> mean, error;
  double total = 0.0, total_error = 0.0;
};

struct bias_run {
  std::vector<double> truth;  // the noise-free row, inverted
  double truth_total = 0.0;
  peel_means clipped, linear;
};

double radius(int k) { return width - k - 0.5; }

std::vector<float> solve(solver_kind solver, peel_kind peel, std::vector<float> row,
                         const std::vector<double>& table) {
  std::vector<double> scratch(solver_scratch_size(solver, width));
  float* rows[] = {row.data()};
  solve_halves(solver, peel, rows, 1, width, table.data(), scratch.data());
  return row;
}

peel_means run_peel(peel_kind peel, const std::vector<double>& p,
                    const std::vector<double>& table) {
  std::mt19937 rng(20261215);  // the same noisy rows for both peels
  std::vector<std::poisson_distribution<int>> counts;
  for (double v : p) counts.emplace_back(v);
  constexpr int batch = 256;
  std::vector<std::vector<float>> rows(batch, std::vector<float>(width));
  std::vector<float*> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  std::vector<double> scratch(solver_scratch_size(solver_kind::fast, width));
  std::vector<double> sum(width, 0.0), squares(width, 0.0);
  double total_sum = 0.0, total_squares = 0.0;
  for (int done = 0; done < noisy_rows; done += batch) {
    for (auto& row : rows)
      for (int k = 0; k < width; ++k)
        row[static_cast<std::size_t>(k)] =
            static_cast<float>(counts[static_cast<std::size_t>(k)](rng));
    solve_halves(solver_kind::fast, peel, pointers.data(), batch, width, table.data(),
                 scratch.data());
    for (const auto& row : rows) {
      double total = 0.0;
      for (int k = 0; k < width; ++k) {
        const double v = row[static_cast<std::size_t>(k)];
        sum[static_cast<std::size_t>(k)] += v;
        squares[static_cast<std::size_t>(k)] += v * v;
        total += v * radius(k);
      }
      total_sum += total;
      total_squares += total * total;
    }
  }
  const double count = (noisy_rows + batch - 1) / batch * batch;
  auto error_of = [count](double s, double s2) {
    const double mean = s / count;
    return std::sqrt(std::max(0.0, s2 / count - mean * mean) / (count - 1.0));
  };
  peel_means m;
  for (int k = 0; k < width; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    m.mean.push_back(sum[i] / count);
    m.error.push_back(error_of(sum[i], squares[i]));
  }
  m.total = total_sum / count;
  m.total_error = error_of(total_sum, total_squares);
  return m;
}

const bias_run& the_run() {
  static const bias_run run = [] {
    bias_run b;
    const std::vector<double> p = projection();
    std::vector<double> table(solver_table_size(solver_kind::fast, width));
    build_solver_table(solver_kind::fast, table.data(), width);
    std::vector<float> clean(p.begin(), p.end());
    const std::vector<float> truth = solve(solver_kind::fast, peel_kind::linear, clean, table);
    for (int k = 0; k < width; ++k) {
      b.truth.push_back(truth[static_cast<std::size_t>(k)]);
      b.truth_total += b.truth.back() * radius(k);
    }
    b.clipped = run_peel(peel_kind::clipped, p, table);
    b.linear = run_peel(peel_kind::linear, p, table);
    return b;
  }();
  return run;
}

// Largest |mean - truth| / standard error over the columns where the rows
// vary; a column where every row came out the same must equal the truth.
double largest_z(const peel_means& m, const std::vector<double>& truth, int* where) {
  double largest = 0.0;
  for (int k = 0; k < width; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double off = m.mean[i] - truth[i];
    const double z = m.error[i] > 0.0 ? std::fabs(off) / m.error[i]
                                      : (std::fabs(off) < 1e-9 ? 0.0 : HUGE_VAL);
    if (z > largest) {
      largest = z;
      *where = k;
    }
  }
  return largest;
}

TEST(peel_bias, noise_free_row_gives_the_same_on_both_peels_and_solvers) {
  // The reference for the means below: on the clean row no ring goes
  // negative beyond rounding, so both peels must agree on it closely.
  const std::vector<double> p = projection();
  std::vector<double> table(solver_table_size(solver_kind::reference, width));
  build_solver_table(solver_kind::reference, table.data(), width);
  const std::vector<float> clean(p.begin(), p.end());
  const std::vector<float> a = solve(solver_kind::reference, peel_kind::linear, clean, table);
  const std::vector<float> b = solve(solver_kind::reference, peel_kind::clipped, clean, table);
  const bias_run& run = the_run();
  for (int k = 0; k < width; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    EXPECT_NEAR(a[i], b[i], 1e-4) << k;
    EXPECT_EQ(a[i], static_cast<float>(run.truth[i])) << "fast and reference differ at " << k;
  }
}

TEST(peel_bias, linear_mean_is_the_noise_free_inversion) {
  const bias_run& run = the_run();
  int where = -1;
  const double z = largest_z(run.linear, run.truth, &where);
  const double total_z = (run.linear.total - run.truth_total) / run.linear.total_error;
  std::printf("linear peel: largest |z| %.2f (column %d of %d), total %+.2f %% (z %.2f)\n", z,
              where, width, 100.0 * (run.linear.total / run.truth_total - 1.0), total_z);
  // 64 columns of a normal mean: the largest |z| exceeds 4.5 by chance with
  // a probability near 4e-4.
  EXPECT_LT(z, 4.5) << "column " << where;
  EXPECT_LT(std::fabs(total_z), 4.0);
}

TEST(peel_bias, clipped_mean_is_biased_upwards) {
  const bias_run& run = the_run();
  int where = -1;
  const double z = largest_z(run.clipped, run.truth, &where);
  const double bias = run.clipped.total / run.truth_total - 1.0;
  const double total_z = (run.clipped.total - run.truth_total) / run.clipped.total_error;
  std::printf("clipped peel: largest |z| %.1f (column %d), total %+.2f %% (z %.1f)\n", z, where,
              100.0 * bias, total_z);
  EXPECT_GT(z, 20.0);
  EXPECT_GT(bias, 0.05);
  EXPECT_GT(total_z, 20.0);
}

}  // namespace
}  // namespace korvind
