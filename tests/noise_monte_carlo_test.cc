// The propagated sigma against the spread of the linear peel's output over
// many seeded noisy rows of one profile: two rings on a faint glow,
// projected in the peel's own ring model, with Poisson counts of about 20 at
// the peak (scaled by a gain) or with Gaussian noise of one fixed sigma. The
// prediction comes from the true expected values only. The samplers are
// written out from the generator's raw output, so the seeded rows are the
// same with every standard library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inversion/invert_half_row_linear.h"
#include "inversion/noise_table.h"
#include "inversion/propagate_noise_rows.h"
#include "tests/support/noise_fixture.h"

namespace korvind {
namespace {

constexpr int width = 256;
// 2000 rows would estimate each sigma to about 1.6 %, and the worst of 256
// columns would sit near 5 % by chance alone; 8000 leave room.
constexpr int noisy_rows = 8000;
constexpr double peak_counts = 20.0;
constexpr double gain = 2.5;         // pixel value per count
constexpr double fixed_sigma = 3.0;  // the Gaussian model's, in pixel values

// Ring m's density: a thin ring near the edge, a wider one inside, and a
// glow that keeps every column's counts away from zero.
double profile(int m) {
  const double r = width - m - 0.5;
  const double outer = (r - 0.85 * width) / 3.0, inner = (r - 0.35 * width) / 6.0;
  return std::exp(-0.5 * outer * outer) + 0.5 * std::exp(-0.5 * inner * inner) + 0.02;
}

// The expected pixel values: the projection p = T d of the profile in the
// ring model the peel inverts (column k collects ring m <= k times its half
// path through it), scaled to peak_counts counts of gain each.
std::vector<double> expected_values(const std::vector<double>& path) {
  const auto entry = [&](int i, int j) {
    return path[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
  };
  std::vector<double> p(width, 0.0);
  for (int k = 0; k < width; ++k)
    for (int m = 0; m <= k; ++m)
      p[static_cast<std::size_t>(k)] +=
          profile(m) * (m < k ? entry(m, k) - entry(m + 1, k) : entry(k, k));
  const double largest = *std::max_element(p.begin(), p.end());
  for (double& v : p) v *= gain * peak_counts / largest;
  return p;
}

enum class noise_model { poisson, gaussian };

// A uniform double in (0, 1) from 53 bits of two draws.
double uniform(std::mt19937& rng) {
  const std::uint64_t bits = (static_cast<std::uint64_t>(rng()) << 21) ^ (rng() >> 11);
  return (static_cast<double>(bits & ((std::uint64_t{1} << 53) - 1)) + 0.5) * 0x1p-53;
}

// Poisson counts by inversion of the cumulative distribution, kept for one
// mean (at most a few tens here, so the walk is short).
struct poisson_sampler {
  std::vector<double> cumulative;
  explicit poisson_sampler(double mean) {
    double p = std::exp(-mean), sum = p;
    for (int k = 1; sum < 1.0 - 1e-15 && k < 1000; ++k) {
      cumulative.push_back(sum);
      p *= mean / k;
      sum += p;
    }
    cumulative.push_back(1.0);
  }
  int operator()(std::mt19937& rng) const {
    const double u = uniform(rng);
    int k = 0;
    while (u > cumulative[static_cast<std::size_t>(k)]) ++k;
    return k;
  }
};

// Standard normal pairs by Box and Muller.
struct normal_sampler {
  double spare = 0.0;
  bool has_spare = false;
  double operator()(std::mt19937& rng) {
    if (has_spare) {
      has_spare = false;
      return spare;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniform(rng)));
    const double angle = 6.283185307179586 * uniform(rng);
    spare = radius * std::sin(angle);
    has_spare = true;
    return radius * std::cos(angle);
  }
};

// Standard deviation of every output over the noisy rows, smoothed
// (the peel's output) and unsmoothed (its ring values).
struct spreads {
  std::vector<double> smoothed, unsmoothed;
};

spreads measure(noise_model model, const std::vector<double>& mu,
                const std::vector<double>& path) {
  std::mt19937 rng(20250301);
  std::vector<poisson_sampler> counts;
  for (double m : mu) counts.emplace_back(m / gain);
  normal_sampler normal;
  std::vector<double> sum[2], squares[2];
  for (int s = 0; s < 2; ++s) {
    sum[s].assign(width, 0.0);
    squares[s].assign(width, 0.0);
  }
  std::vector<float> row(width);
  std::vector<double> ring(width);
  for (int r = 0; r < noisy_rows; ++r) {
    for (int k = 0; k < width; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      row[i] = static_cast<float>(model == noise_model::poisson ? gain * counts[i](rng)
                                                                : mu[i] + fixed_sigma * normal(rng));
    }
    invert_half_row_linear(row.data(), width, path.data(), ring.data());
    for (std::size_t i = 0; i < width; ++i) {
      const double out[2] = {row[i], ring[i]};
      for (int s = 0; s < 2; ++s) {
        sum[s][i] += out[s];
        squares[s][i] += out[s] * out[s];
      }
    }
  }
  spreads result;
  for (int s = 0; s < 2; ++s) {
    std::vector<double>& sd = s == 0 ? result.smoothed : result.unsmoothed;
    for (std::size_t i = 0; i < width; ++i) {
      const double mean = sum[s][i] / noisy_rows;
      sd.push_back(std::sqrt((squares[s][i] - noisy_rows * mean * mean) / (noisy_rows - 1)));
    }
  }
  return result;
}

struct monte_carlo_case {
  axis_geometry geometry;
  noise_model model;
};

const monte_carlo_case cases[] = {
    {axis_geometry::edge, noise_model::poisson},
    {axis_geometry::edge, noise_model::gaussian},
    {axis_geometry::centre, noise_model::poisson},
    {axis_geometry::centre, noise_model::gaussian},
};

class noise_monte_carlo : public ::testing::TestWithParam<monte_carlo_case> {};

// Largest relative deviation of measured from predicted over the columns,
// signed; *where gets its column.
double worst_deviation(const std::vector<double>& measured, const std::vector<double>& predicted,
                       int* where) {
  double worst = 0.0;
  for (int k = 0; k < width; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double off = measured[i] / predicted[i] - 1.0;
    if (std::fabs(off) > std::fabs(worst)) {
      worst = off;
      *where = k;
    }
  }
  return worst;
}

// 8000 rows estimate a standard deviation to about 0.8 % (more where few
// counts make the output far from normal), so 5 % at every column is about
// six standard errors.
TEST_P(noise_monte_carlo, predicted_sigma_matches_the_spread_of_noisy_rows) {
  const monte_carlo_case c = GetParam();
  const std::vector<double> path = make_path_table(c.geometry, width);
  const std::vector<double> mu = expected_values(path);
  std::vector<double> variances(width);
  for (std::size_t i = 0; i < width; ++i)
    variances[i] = c.model == noise_model::poisson ? gain * mu[i] : fixed_sigma * fixed_sigma;
  const spreads measured = measure(c.model, mu, path);
  std::vector<double> predicted[2];  // unsmoothed, smoothed
  for (int s = 0; s < 2; ++s) {
    const std::vector<double> table = make_noise_table(path, width, s == 1);
    std::vector<float> sigma(width);
    std::vector<double> scratch(noise_scratch_size(width));
    const double* in[] = {variances.data()};
    float* out[] = {sigma.data()};
    propagate_noise_rows(in, out, 1, width, table.data(), scratch.data());
    predicted[s].assign(sigma.begin(), sigma.end());
    const std::vector<double>& sd = s == 1 ? measured.smoothed : measured.unsmoothed;
    int where = 0;
    const double worst = worst_deviation(sd, predicted[s], &where);
    std::printf("%s, %s, %s: worst deviation %+.2f %% at column %d of %d\n",
                geometry_name(c.geometry), c.model == noise_model::poisson ? "Poisson" : "Gaussian",
                s == 1 ? "smoothed" : "unsmoothed", 100.0 * worst, where, width);
    EXPECT_LT(std::fabs(worst), 0.05) << (s == 1 ? "smoothed" : "unsmoothed") << ", column "
                                      << where << ": measured " << sd[static_cast<std::size_t>(where)]
                                      << ", predicted " << predicted[s][static_cast<std::size_t>(where)];
  }
  // The bound has teeth: smoothing the ring variances as if neighbouring
  // rings were independent misses their (negative) covariance by far more.
  std::vector<double> independent(width);
  for (int k = 0; k < width; ++k) {
    const auto var = [&](int i) {
      return predicted[0][static_cast<std::size_t>(i)] * predicted[0][static_cast<std::size_t>(i)];
    };
    independent[static_cast<std::size_t>(k)] =
        k == 0 || k == width - 1
            ? std::sqrt(var(k))
            : std::sqrt(0.0625 * var(k - 1) + 0.25 * var(k) + 0.0625 * var(k + 1));
  }
  int where = 0;
  const double naive = worst_deviation(measured.smoothed, independent, &where);
  std::printf("  without covariances: worst deviation %+.1f %% at column %d\n", 100.0 * naive,
              where);
  EXPECT_GT(std::fabs(naive), 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    table, noise_monte_carlo, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<monte_carlo_case>& info) {
      return std::string(geometry_name(info.param.geometry)) + "_" +
             (info.param.model == noise_model::poisson ? "poisson" : "gaussian");
    });

}  // namespace
}  // namespace korvind
