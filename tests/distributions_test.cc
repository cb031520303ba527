// The radial distributions of an inverted slice (analysis/distributions.h):
// analytic slices of rings with known anisotropy in every geometry of axis
// and centre row, standard errors that cover the truth at the rate they
// claim, the ranges' summaries, the innermost bins' pixels and terms worked
// by hand, and refusals.
#include "analysis/distributions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace korvind {
namespace {

constexpr double pi = 3.14159265358979323846;

struct ring {
  double amplitude;
  double radius;
  double width;  // Gaussian standard deviation in radius
  double beta2;
  double beta4;
};

double p2(double x) { return (3.0 * x * x - 1.0) / 2.0; }
double p4(double x) { return (35.0 * x * x * x * x - 30.0 * x * x + 3.0) / 8.0; }

// The slice I(r, theta) = sum f(r) (1 + beta2 P2 + beta4 P4) sampled at
// pixel centres, theta from the vertical.
std::vector<float> render(int rows, int cols, double axis, double row,
                          const std::vector<ring>& rings) {
  std::vector<float> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double dx = c + 0.5 - axis;
      const double dy = r + 0.5 - row;
      const double radius = std::sqrt(dx * dx + dy * dy);
      const double cos_theta = radius > 0.0 ? dy / radius : 0.0;
      double v = 0.0;
      for (const ring& g : rings) {
        const double u = (radius - g.radius) / g.width;
        v += g.amplitude * std::exp(-0.5 * u * u) *
             (1.0 + g.beta2 * p2(cos_theta) + g.beta4 * p4(cos_theta));
      }
      out[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
          static_cast<std::size_t>(c)] = static_cast<float>(v);
    }
  }
  return out;
}

struct measured : distributions {
  distribution_fault fault;
};

measured measure(const distribution_plan& plan, const std::vector<float>& values,
                 const std::vector<float>* sigma, const std::vector<radius_range>& ranges = {}) {
  measured m;
  const distribution_bins_out out = bins_out_for(plan, ranges.size(), &m);
  // A value the measurement leaves unwritten shows as itself.
  for (auto* v : {&m.r, &m.intensity, &m.intensity_error, &m.beta2, &m.beta2_error, &m.beta4,
                  &m.beta4_error}) {
    std::fill(v->begin(), v->end(), -12345.0);
  }
  std::fill(m.pixels.begin(), m.pixels.end(), -1);
  std::fill(m.terms.begin(), m.terms.end(), -1);
  slice_in slice;
  slice.values = values.data();
  slice.sigma = sigma != nullptr ? sigma->data() : nullptr;
  slice.rows = plan.rows;
  slice.cols = plan.cols;
  m.fault = measure_distributions(plan, slice, ranges.data(), static_cast<int>(ranges.size()),
                                  out, m.ranges.data());
  return m;
}

// Equal to rounding, or both NaN.
void expect_close(double a, double b) {
  if (std::isnan(b)) {
    EXPECT_TRUE(std::isnan(a)) << a;
  } else {
    EXPECT_NEAR(a, b, 1e-10 * (1.0 + std::fabs(b)));
  }
}

distribution_plan make_plan(int rows, int cols, double axis, double row, double width = 1.0,
                            double max_radius = -1.0) {
  distribution_settings s;
  s.axis = axis;
  s.row = row;
  s.bin_width = width;
  s.max_radius = max_radius;
  distribution_plan plan;
  const distribution_fault f = plan_distributions(rows, cols, s, &plan);
  EXPECT_FALSE(f) << f.message;
  distribution_fault g;
  EXPECT_EQ(distribution_bins(rows, cols, s, &g), plan.bins);
  return plan;
}

// Every geometry of axis and centre row: on a boundary or on a pixel centre.
struct geometry_case {
  const char* name;
  double axis;
  double row;
};
const geometry_case geometries[] = {
    {"axis_boundary_row_boundary", 230.0, 226.0},
    {"axis_centre_row_centre", 230.5, 226.5},
    {"axis_boundary_row_centre", 230.0, 226.5},
    {"axis_centre_row_boundary", 230.5, 226.0},
};

// beta2 in {-1, 0, 1, 2}, each with beta4 0 and nonzero; 25 pixels apart,
// so that neighbours' tails are below float rounding. Three pixels wide:
// a bin's pixels then lie close enough to its radius that the lattice
// biases the peak bin's betas by at most 0.004 (by 0.0053 in beta4 at
// radius 25 for rings 2.5 wide).
const std::vector<ring> test_rings = {
    {1.0, 25.0, 3.0, -1.0, 0.0},  {0.8, 50.0, 3.0, 0.0, 0.0},   {0.9, 75.0, 3.0, 1.0, 0.0},
    {0.7, 100.0, 3.0, 2.0, 0.0},  {0.6, 125.0, 3.0, -1.0, 0.3}, {0.8, 150.0, 3.0, 0.0, -0.4},
    {0.5, 175.0, 3.0, 1.0, 0.6},  {0.9, 200.0, 3.0, 2.0, 1.0},
};

class RingsTest : public ::testing::TestWithParam<geometry_case> {};

// On the bin at each ring's peak, and over the ring as a range, the fit
// finds the betas it was rendered with, and the range's intensity is the
// ring's particles, 4 pi A sqrt(2 pi) s (R^2 + s^2).
TEST_P(RingsTest, FindsTheBetasTheRingsWereRenderedWith) {
  const geometry_case& g = GetParam();
  const int rows = 452;
  const int cols = 461;
  const std::vector<float> slice = render(rows, cols, g.axis, g.row, test_rings);
  const distribution_plan plan = make_plan(rows, cols, g.axis, g.row);
  std::vector<radius_range> ranges;
  for (const ring& t : test_rings) ranges.push_back({t.radius - 4.0 * t.width, t.radius + 4.0 * t.width});
  const measured m = measure(plan, slice, nullptr, ranges);
  ASSERT_FALSE(m.fault) << m.fault.message;
  for (std::size_t n = 0; n < test_rings.size(); ++n) {
    const ring& t = test_rings[n];
    const std::size_t k = static_cast<std::size_t>(t.radius);
    SCOPED_TRACE("ring at " + std::to_string(t.radius));
    ASSERT_EQ(m.terms[k], 3);
    EXPECT_NEAR(m.beta2[k], t.beta2, 0.005);
    EXPECT_NEAR(m.beta4[k], t.beta4, 0.005);
    const range_summary& s = m.ranges[n];
    EXPECT_NEAR(s.beta2, t.beta2, 0.005);
    EXPECT_NEAR(s.beta4, t.beta4, 0.005);
    const double particles = 4.0 * pi * t.amplitude * std::sqrt(2.0 * pi) * t.width *
                             (t.radius * t.radius + t.width * t.width);
    EXPECT_NEAR(s.intensity / particles, 1.0, 1e-3);
    // The peak bin: 4 pi R^2 A, up to the curvature of f within the bin.
    EXPECT_NEAR(m.intensity[k] / (4.0 * pi * t.radius * t.radius * t.amplitude), 1.0, 0.01);
  }
}

// The same rings with Gaussian noise of known sigma, 2% of the brightest
// ring: the table of truth against what is found, with standard errors from
// sigma and from the residuals, for the record; each found value within
// four standard errors plus the noise-free tolerance.
TEST_P(RingsTest, PrintsTheTableWithNoise) {
  const geometry_case& g = GetParam();
  const int rows = 452;
  const int cols = 461;
  std::vector<float> slice = render(rows, cols, g.axis, g.row, test_rings);
  const float noise = 0.02f;
  std::mt19937_64 rng(20240611);
  std::normal_distribution<double> normal(0.0, noise);
  for (float& v : slice) v = static_cast<float>(v + normal(rng));
  const std::vector<float> sigma(slice.size(), noise);
  const distribution_plan plan = make_plan(rows, cols, g.axis, g.row);
  std::vector<radius_range> ranges;
  for (const ring& t : test_rings) ranges.push_back({t.radius - 4.0 * t.width, t.radius + 4.0 * t.width});
  const measured with_sigma = measure(plan, slice, &sigma, ranges);
  const measured residual = measure(plan, slice, nullptr, ranges);
  ASSERT_FALSE(with_sigma.fault) << with_sigma.fault.message;
  ASSERT_FALSE(residual.fault) << residual.fault.message;
  std::printf("%s, noise %g (errors: from sigma / from residuals)\n", g.name, noise);
  std::printf("  ring   truth b2 b4   peak bin: beta2                beta4"
              "                 range: beta2                 beta4\n");
  for (std::size_t n = 0; n < test_rings.size(); ++n) {
    const ring& t = test_rings[n];
    const std::size_t k = static_cast<std::size_t>(t.radius);
    const range_summary& s = with_sigma.ranges[n];
    const range_summary& q = residual.ranges[n];
    std::printf("  %4.0f  %5.1f %5.1f   %7.4f +- %.4f/%.4f  %7.4f +- %.4f/%.4f   %7.4f +- "
                "%.4f/%.4f  %7.4f +- %.4f/%.4f\n",
                t.radius, t.beta2, t.beta4, with_sigma.beta2[k], with_sigma.beta2_error[k],
                residual.beta2_error[k], with_sigma.beta4[k], with_sigma.beta4_error[k],
                residual.beta4_error[k], s.beta2, s.beta2_error, q.beta2_error, s.beta4,
                s.beta4_error, q.beta4_error);
    SCOPED_TRACE("ring at " + std::to_string(t.radius));
    EXPECT_NEAR(with_sigma.beta2[k], t.beta2, 0.005 + 4.0 * with_sigma.beta2_error[k]);
    EXPECT_NEAR(with_sigma.beta4[k], t.beta4, 0.005 + 4.0 * with_sigma.beta4_error[k]);
    EXPECT_NEAR(s.beta2, t.beta2, 0.005 + 4.0 * s.beta2_error);
    EXPECT_NEAR(s.beta4, t.beta4, 0.005 + 4.0 * s.beta4_error);
    // Values do not depend on how the errors are had.
    EXPECT_EQ(with_sigma.beta2[k], residual.beta2[k]);
    EXPECT_EQ(s.beta4, q.beta4);
    // Homoscedastic noise: at the peak both kinds of error estimate the
    // same thing; over a range's steep flanks the residuals also take up
    // how the ring changes within a bin, so they may only exceed.
    EXPECT_NEAR(residual.beta2_error[k] / with_sigma.beta2_error[k], 1.0, 0.25);
    EXPECT_GT(q.beta2_error / s.beta2_error, 0.85);
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, RingsTest, ::testing::ValuesIn(geometries),
                         [](const ::testing::TestParamInfo<geometry_case>& info) {
                           return std::string(info.param.name);
                         });

// Over many seeds, how often |found - truth| <= one standard error, the
// truth being the noise-free slice's result (the errors speak for the noise,
// not for binning): about 68.3 %.
struct coverage_count {
  int inside = 0;
  int total = 0;
  void add(double found, double truth, double error) {
    ++total;
    if (std::fabs(found - truth) <= error) ++inside;
  }
  double rate() const { return total > 0 ? static_cast<double>(inside) / total : 0.0; }
};

struct coverage_case {
  const char* name;
  double axis;
  double row;
  bool sigma_given;
};
const coverage_case coverage_cases[] = {
    // Sigma varies from pixel to pixel; the noise is drawn with it.
    {"sigma_given_centre", 60.5, 60.5, true},
    {"sigma_given_boundary", 60.0, 61.0, true},
    // One unknown variance, estimated from the residuals.
    {"residuals_centre", 60.5, 60.5, false},
    {"residuals_boundary", 60.0, 61.0, false},
};

class CoverageTest : public ::testing::TestWithParam<coverage_case> {};

TEST_P(CoverageTest, OneStandardErrorCoversTheTruthTwoThirdsOfTheTime) {
  const coverage_case& c = GetParam();
  const int rows = 121;
  const int cols = 121;
  // Broad rings: the residuals also take up how the distribution changes
  // with radius within a bin, which is not noise (see distributions.h).
  const std::vector<ring> rings = {{1.0, 20.0, 5.0, 1.0, 0.3}, {1.0, 42.0, 6.0, -0.5, 0.0}};
  const std::vector<float> clean = render(rows, cols, c.axis, c.row, rings);
  const distribution_plan plan = make_plan(rows, cols, c.axis, c.row);
  const std::vector<radius_range> ranges = {{15.0, 25.0}, {35.0, 49.0}};
  std::vector<float> sigma(clean.size());
  for (int r = 0; r < rows; ++r) {
    for (int col = 0; col < cols; ++col) {
      sigma[static_cast<std::size_t>(r * cols + col)] =
          c.sigma_given ? static_cast<float>(0.1 + 0.2 * ((r * 7 + col * 3) % 5) / 4.0) : 0.2f;
    }
  }
  const measured truth = measure(plan, clean, c.sigma_given ? &sigma : nullptr, ranges);
  ASSERT_FALSE(truth.fault) << truth.fault.message;

  coverage_count intensity, betas, summaries;
  std::vector<float> noisy(clean.size());
  for (int seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t p = 0; p < clean.size(); ++p) {
      noisy[p] = static_cast<float>(clean[p] + sigma[p] * normal(rng));
    }
    const measured m = measure(plan, noisy, c.sigma_given ? &sigma : nullptr, ranges);
    ASSERT_FALSE(m.fault) << m.fault.message;
    for (std::size_t k = 3; k < m.r.size(); ++k) {
      ASSERT_TRUE(std::isfinite(m.intensity_error[k])) << "bin " << k;
      intensity.add(m.intensity[k], truth.intensity[k], m.intensity_error[k]);
      // A ratio's first-order error holds where its denominator is well
      // away from zero: the rings' bright bins.
      if (std::fabs(truth.intensity[k]) > 20.0 * m.intensity_error[k]) {
        betas.add(m.beta2[k], truth.beta2[k], m.beta2_error[k]);
        betas.add(m.beta4[k], truth.beta4[k], m.beta4_error[k]);
      }
    }
    for (std::size_t n = 0; n < ranges.size(); ++n) {
      summaries.add(m.ranges[n].intensity, truth.ranges[n].intensity, m.ranges[n].intensity_error);
      summaries.add(m.ranges[n].beta2, truth.ranges[n].beta2, m.ranges[n].beta2_error);
      summaries.add(m.ranges[n].beta4, truth.ranges[n].beta4, m.ranges[n].beta4_error);
    }
  }
  std::printf("%s: within one standard error: intensity %.3f of %d, betas %.3f of %d, ranges "
              "%.3f of %d\n",
              c.name, intensity.rate(), intensity.total, betas.rate(), betas.total,
              summaries.rate(), summaries.total);
  // Bounds about three binomial standard deviations wide.
  EXPECT_NEAR(intensity.rate(), 0.683, 0.02);
  EXPECT_GT(betas.total, 1500);
  EXPECT_NEAR(betas.rate(), 0.683, 0.035);
  EXPECT_NEAR(summaries.rate(), 0.683, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Errors, CoverageTest, ::testing::ValuesIn(coverage_cases),
                         [](const ::testing::TestParamInfo<coverage_case>& info) {
                           return std::string(info.param.name);
                         });

// The innermost bins, worked by hand. Boundary positions put pixel centres
// at halves from the centre, centre positions at wholes; a pixel exactly
// halfway between two bins goes to the outer one. On the axis, with the axis
// through a column's centre, a pixel weighs nothing (|sin theta| = 0), so
// the directions that count are fewer than the pixels.
struct inner_case {
  const char* name;
  int rows;
  int cols;
  double axis;
  double row;
  std::int64_t pixels[3];
  int terms[3];
};
const inner_case inner_cases[] = {
    // Bin 0: the centre pixel alone. Bin 1: (1,0) x2 and (0,1) x2 at r = 1,
    // (1,1) x4; cos^2 0 and 0.5 count (cos^2 1 lies on the axis).
    {"centre_centre", 9, 9, 4.5, 4.5, {1, 8, 12}, {1, 2, 3}},
    // Bin 0 empty; bin 1: (.5,.5) x4, one direction; bin 2: (1.5,.5),
    // (.5,1.5), (1.5,1.5), four each, three directions.
    {"boundary_boundary", 8, 8, 4.0, 4.0, {0, 4, 12}, {0, 1, 3}},
    // (.5, 0) lies at r = 0.5 exactly: bin 1, with (.5, 1) x4: cos^2 0 and
    // 0.8. Bin 2: (1.5,0) x2, (1.5,1) x4, (.5,2) x4; (1.5,2) at 2.5 is bin 3.
    {"axis_boundary_row_centre", 9, 8, 4.0, 4.5, {0, 6, 10}, {0, 2, 3}},
    // Bin 1: (0,.5) x2 on the axis, weightless, and (1,.5) x4: one
    // direction. Bin 2: (0,1.5) x2 weightless, (1,1.5) x4, (2,.5) x4: two.
    {"axis_centre_row_boundary", 8, 9, 4.5, 4.0, {0, 6, 10}, {0, 1, 2}},
};

class InnerBinsTest : public ::testing::TestWithParam<inner_case> {};

TEST_P(InnerBinsTest, PixelsAndTermsAsWorkedByHand) {
  const inner_case& c = GetParam();
  const distribution_plan plan = make_plan(c.rows, c.cols, c.axis, c.row, 1.0, 2.0);
  ASSERT_EQ(plan.bins, 3);
  std::vector<float> slice(static_cast<std::size_t>(c.rows * c.cols));
  for (std::size_t p = 0; p < slice.size(); ++p) slice[p] = 1.0f + 0.25f * static_cast<float>(p % 7);
  const measured m = measure(plan, slice, nullptr);
  ASSERT_FALSE(m.fault) << m.fault.message;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    const std::size_t kk = static_cast<std::size_t>(k);
    EXPECT_EQ(m.pixels[kk], c.pixels[k]);
    EXPECT_EQ(m.terms[kk], c.terms[k]);
    // Whatever was not fitted is NaN, and nothing else.
    EXPECT_EQ(std::isnan(m.beta2[kk]), c.terms[k] < 2);
    EXPECT_EQ(std::isnan(m.beta4[kk]), c.terms[k] < 3);
    EXPECT_EQ(std::isnan(m.intensity[kk]), k > 0 && c.terms[k] == 0);
  }
  // The centre weighs nothing whatever it holds.
  EXPECT_EQ(m.intensity[0], 0.0);
  EXPECT_EQ(m.intensity_error[0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Geometries, InnerBinsTest, ::testing::ValuesIn(inner_cases),
                         [](const ::testing::TestParamInfo<inner_case>& info) {
                           return std::string(info.param.name);
                         });

// Bins of one pixel each: a row of three pixels with the axis through the
// first one's centre. Each bin holds one direction: intensity 4 pi r^2 v,
// no betas, its error 4 pi r^2 sigma from sigma and none from residuals.
TEST(DistributionsTest, OnePixelBinsGiveTheirValueAndNoBetas) {
  const distribution_plan plan = make_plan(1, 3, 0.5, 0.5, 1.0, 2.0);
  ASSERT_EQ(plan.bins, 3);
  const std::vector<float> slice = {7.0f, 3.0f, 5.0f};
  const std::vector<float> sigma = {0.5f, 0.25f, 2.0f};
  const measured with_sigma = measure(plan, slice, &sigma);
  const measured residual = measure(plan, slice, nullptr);
  ASSERT_FALSE(with_sigma.fault) << with_sigma.fault.message;
  ASSERT_FALSE(residual.fault) << residual.fault.message;
  for (std::size_t k = 1; k < 3; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    const double jacobian = 4.0 * pi * static_cast<double>(k * k);
    EXPECT_EQ(with_sigma.pixels[k], 1);
    EXPECT_EQ(with_sigma.terms[k], 1);
    EXPECT_DOUBLE_EQ(with_sigma.intensity[k], jacobian * slice[k]);
    EXPECT_DOUBLE_EQ(with_sigma.intensity_error[k], jacobian * sigma[k]);
    EXPECT_TRUE(std::isnan(residual.intensity_error[k]));
    EXPECT_TRUE(std::isnan(with_sigma.beta2[k]) && std::isnan(with_sigma.beta2_error[k]));
    EXPECT_TRUE(std::isnan(with_sigma.beta4[k]) && std::isnan(with_sigma.beta4_error[k]));
  }
}

// A slice mirrored left to right about its axis, or top to bottom about its
// centre row, gives the same distributions: the halves are folded, not one
// of them read.
TEST(DistributionsTest, MirroredSlicesGiveTheSameDistributions) {
  const int rows = 90;
  const int cols = 101;
  const double axis = 40.5;
  const double row = 52.0;
  const std::vector<ring> rings = {{1.0, 15.0, 2.0, 1.5, 0.2}, {0.5, 30.0, 3.0, -0.5, 0.1}};
  std::vector<float> slice = render(rows, cols, axis, row, rings);
  // Asymmetric detail, so that a half read alone would show.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  for (float& v : slice) v += jitter(rng);
  std::vector<float> left_right(slice.size());
  std::vector<float> top_bottom(slice.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const std::size_t at = static_cast<std::size_t>(r * cols + c);
      left_right[static_cast<std::size_t>(r * cols + (cols - 1 - c))] = slice[at];
      top_bottom[static_cast<std::size_t>((rows - 1 - r) * cols + c)] = slice[at];
    }
  }
  const measured m = measure(make_plan(rows, cols, axis, row), slice, nullptr);
  const measured lr = measure(make_plan(rows, cols, cols - axis, row), left_right, nullptr);
  const measured tb = measure(make_plan(rows, cols, axis, rows - row), top_bottom, nullptr);
  ASSERT_FALSE(m.fault || lr.fault || tb.fault);
  ASSERT_EQ(m.r.size(), lr.r.size());
  ASSERT_EQ(m.r.size(), tb.r.size());
  for (std::size_t k = 1; k < m.r.size(); ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    for (const measured* other : {&lr, &tb}) {
      EXPECT_EQ(m.pixels[k], other->pixels[k]);
      EXPECT_EQ(m.terms[k], other->terms[k]);
      expect_close(other->intensity[k], m.intensity[k]);
      expect_close(other->beta2[k], m.beta2[k]);
      expect_close(other->beta4[k], m.beta4[k]);
      expect_close(other->beta2_error[k], m.beta2_error[k]);
    }
  }
}

// With the axis through a column's centre, that column's pixels (but the
// centre) have |sin theta| = 0: changing them changes no value, yet they
// are counted in their bins.
TEST(DistributionsTest, TheAxisColumnWeighsNothingButCounts) {
  const int rows = 61;
  const int cols = 61;
  const std::vector<float> slice = render(rows, cols, 30.5, 30.5, {{1.0, 12.0, 2.0, 1.0, 0.0}});
  std::vector<float> changed = slice;
  for (int r = 0; r < rows; ++r) {
    if (r != 30) changed[static_cast<std::size_t>(r * cols + 30)] += 100.0f;
  }
  const distribution_plan plan = make_plan(rows, cols, 30.5, 30.5);
  const measured a = measure(plan, slice, nullptr);
  const measured b = measure(plan, changed, nullptr);
  ASSERT_FALSE(a.fault || b.fault);
  const std::size_t bytes = a.beta2.size() * sizeof(double);
  EXPECT_EQ(std::memcmp(a.intensity.data(), b.intensity.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(a.beta2.data(), b.beta2.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(a.beta4.data(), b.beta4.data(), bytes), 0);
}

// Pixels per bin, counted pixel by pixel over the unfolded slice, whatever
// the geometry and however lopsided the centre: the fold loses and doubles
// nothing at the slice's edges.
TEST(DistributionsTest, EveryPixelWithinReachIsCountedOnce) {
  const int rows = 37;
  const int cols = 52;
  for (const geometry_case& g : {geometry_case{"boundaries", 11.0, 30.0},
                                 geometry_case{"centres", 40.5, 7.5},
                                 geometry_case{"mixed", 26.0, 18.5},
                                 geometry_case{"mixed_other_way", 0.5, 36.0}}) {
    SCOPED_TRACE(g.name);
    for (double width : {1.0, 0.5, 3.0}) {
      const distribution_plan plan = make_plan(rows, cols, g.axis, g.row, width, 20.0);
      std::vector<std::int64_t> expected(static_cast<std::size_t>(plan.bins), 0);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const double dx = c + 0.5 - g.axis;
          const double dy = r + 0.5 - g.row;
          const double k = std::floor(std::sqrt(dx * dx + dy * dy) / width + 0.5);
          if (k < plan.bins) ++expected[static_cast<std::size_t>(k)];
        }
      }
      const measured m = measure(plan, std::vector<float>(rows * cols, 1.0f), nullptr);
      ASSERT_FALSE(m.fault) << m.fault.message;
      EXPECT_EQ(m.pixels, expected) << "width " << width;
    }
  }
}

// One plan serves many threads at once, more than there are cores, and every
// thread gets the single-threaded result to the bit.
TEST(DistributionsTest, OnePlanManyThreadsSameBits) {
  const int rows = 200;
  const int cols = 180;
  std::vector<float> slice = render(rows, cols, 90.0, 100.5, test_rings);
  std::vector<float> sigma(slice.size(), 0.1f);
  const distribution_plan plan = make_plan(rows, cols, 90.0, 100.5);
  const std::vector<radius_range> ranges = {{20.0, 30.0}, {45.0, 55.0}};
  const measured alone = measure(plan, slice, &sigma, ranges);
  ASSERT_FALSE(alone.fault);
  for (int threads : {7, 16}) {
    std::vector<measured> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        results[static_cast<std::size_t>(t)] = measure(plan, slice, &sigma, ranges);
      });
    }
    for (std::thread& t : pool) t.join();
    for (const measured& m : results) {
      ASSERT_FALSE(m.fault);
      const std::size_t bytes = alone.r.size() * sizeof(double);
      EXPECT_EQ(std::memcmp(m.intensity.data(), alone.intensity.data(), bytes), 0);
      EXPECT_EQ(std::memcmp(m.beta2_error.data(), alone.beta2_error.data(), bytes), 0);
      EXPECT_EQ(std::memcmp(m.beta4.data(), alone.beta4.data(), bytes), 0);
      EXPECT_EQ(std::memcmp(&m.ranges[1].beta2, &alone.ranges[1].beta2, sizeof(double)), 0);
    }
  }
}

// A range counts its shell's particles pixel by pixel: intensity pi sum
// |dx| v and beta_n (2n + 1) sum |dx| v P_n / sum |dx| v over the pixels of
// its bins, here summed over the unfolded slice directly; with sigma its
// intensity error is pi sqrt(sum dx^2 sigma^2).
TEST(DistributionsTest, RangesCountTheShellPixelByPixel) {
  const int rows = 121;
  const int cols = 110;
  const double axis = 50.0;
  const double row = 60.5;
  std::vector<float> slice = render(rows, cols, axis, row, {{1.0, 30.0, 3.0, 0.7, -0.2}});
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
  std::vector<float> sigma(slice.size());
  for (std::size_t p = 0; p < slice.size(); ++p) {
    slice[p] += jitter(rng);
    sigma[p] = 0.05f + std::fabs(jitter(rng));
  }
  const double width = 2.0;
  const distribution_plan plan = make_plan(rows, cols, axis, row, width);
  const std::vector<radius_range> ranges = {{23.0, 37.5}, {0.0, 4.0}, {30.0, 30.0}};
  const measured m = measure(plan, slice, &sigma, ranges);
  ASSERT_FALSE(m.fault) << m.fault.message;
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    const range_summary& s = m.ranges[n];
    SCOPED_TRACE("range " + std::to_string(n));
    // Bins at multiples of the width within [lo, hi].
    const int first = static_cast<int>(std::ceil(ranges[n].lo / width));
    const int last = static_cast<int>(std::floor(ranges[n].hi / width));
    EXPECT_EQ(s.first_bin, first);
    EXPECT_EQ(s.last_bin, last);
    double m0 = 0.0;
    double m2 = 0.0;
    double m4 = 0.0;
    double spread = 0.0;
    std::int64_t pixels = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const double dx = c + 0.5 - axis;
        const double dy = r + 0.5 - row;
        const double radius = std::sqrt(dx * dx + dy * dy);
        const double k = std::floor(radius / width + 0.5);
        if (k < first || k > last) continue;
        ++pixels;
        const std::size_t at = static_cast<std::size_t>(r * cols + c);
        const double cos_theta = radius > 0.0 ? dy / radius : 0.0;
        const double v = std::fabs(dx) * slice[at];
        m0 += v;
        m2 += v * p2(cos_theta);
        m4 += v * p4(cos_theta);
        spread += dx * dx * sigma[at] * sigma[at];
      }
    }
    EXPECT_EQ(s.pixels, pixels);
    EXPECT_NEAR(s.intensity, pi * m0, 1e-12 * pi * m0);
    EXPECT_NEAR(s.intensity_error, pi * std::sqrt(spread), 1e-12 * pi * std::sqrt(spread));
    EXPECT_NEAR(s.beta2, 5.0 * m2 / m0, 1e-12);
    EXPECT_NEAR(s.beta4, 9.0 * m4 / m0, 1e-12);
    EXPECT_TRUE(std::isfinite(s.beta2_error) && std::isfinite(s.beta4_error));
  }
  // The broad range holds the whole ring: it agrees with the bins' sum.
  double bins = 0.0;
  for (int k = m.ranges[0].first_bin; k <= m.ranges[0].last_bin; ++k) {
    bins += width * m.intensity[static_cast<std::size_t>(k)];
  }
  EXPECT_NEAR(m.ranges[0].intensity / bins, 1.0, 0.01);
}

// Every refusal names what is wrong; none leaves a NaN where a number was
// promised, and a refused call writes nothing.
struct refusal_case {
  const char* name;
  int rows;
  int cols;
  double axis;
  double row;
  double width;
  double max_radius;
  distribution_fault_kind kind;
  const char* words;  // in the message
};
const refusal_case plan_refusals[] = {
    {"empty_rows", 0, 10, 5.0, 0.0, 1.0, -1.0, distribution_fault_kind::bad_image, "empty"},
    {"empty_cols", 10, 0, 0.0, 5.0, 1.0, -1.0, distribution_fault_kind::bad_image, "empty"},
    {"axis_left_of_slice", 10, 10, -1.0, 5.0, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "axis -1 lies outside"},
    {"axis_right_of_slice", 10, 10, 10.5, 5.0, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "axis 10.5 lies outside"},
    {"axis_not_a_number", 10, 10, NAN, 5.0, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "outside"},
    {"axis_off_the_grid", 10, 10, 4.3, 5.0, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "neither a boundary"},
    {"row_below_slice", 10, 10, 5.0, 11.0, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "centre row 11 lies outside"},
    {"row_off_the_grid", 10, 10, 5.0, 4.75, 1.0, -1.0, distribution_fault_kind::bad_settings,
     "centre row 4.75 is neither"},
    {"width_zero", 10, 10, 5.0, 5.0, 0.0, -1.0, distribution_fault_kind::bad_settings,
     "bin width 0"},
    {"width_negative", 10, 10, 5.0, 5.0, -1.0, -1.0, distribution_fault_kind::bad_settings,
     "bin width -1"},
    {"width_too_fine", 10, 10, 5.0, 5.0, 1e-9, -1.0, distribution_fault_kind::bad_settings,
     "bins"},
    {"max_radius_beyond_corner", 10, 10, 5.0, 5.0, 1.0, 7.0, distribution_fault_kind::bad_settings,
     "beyond the farthest pixel"},
    {"max_radius_not_a_number", 10, 10, 5.0, 5.0, 1.0, NAN, distribution_fault_kind::bad_settings,
     "not a number"},
};

class PlanRefusalTest : public ::testing::TestWithParam<refusal_case> {};

TEST_P(PlanRefusalTest, RefusesWithAReason) {
  const refusal_case& c = GetParam();
  distribution_settings s;
  s.axis = c.axis;
  s.row = c.row;
  s.bin_width = c.width;
  s.max_radius = c.max_radius;
  distribution_plan plan;
  const distribution_fault f = plan_distributions(c.rows, c.cols, s, &plan);
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_NE(f.message.find(c.words), std::string::npos) << f.message;
  EXPECT_EQ(plan.bins, 0);
  EXPECT_TRUE(plan.pixel_bin.empty());
  // The size function refuses alike.
  distribution_fault g;
  EXPECT_EQ(distribution_bins(c.rows, c.cols, s, &g), 0);
  EXPECT_EQ(g.message, f.message);
}

INSTANTIATE_TEST_SUITE_P(Table, PlanRefusalTest, ::testing::ValuesIn(plan_refusals),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                           return std::string(info.param.name);
                         });

// The edges and corners of the slice are centres too: a half or a quarter
// cut from a symmetric slice, with the centre on its edge or corner, gives
// what the whole gives, since the whole folds four (two) copies of what the
// quarter (half) holds once. (With the centre on pixel centres the centre
// row and column are not copied, so that holds only for boundaries.)
TEST(DistributionsTest, HalvesAndQuartersMeasureAsTheWhole) {
  const std::vector<ring> rings = {{1.0, 20.0, 2.0, 1.2, 0.1}, {0.4, 33.0, 3.0, -0.6, 0.0}};
  const int rows = 80;
  const int cols = 90;
  const double axis = 45.0;
  const double row = 40.0;
  const std::vector<float> whole = render(rows, cols, axis, row, rings);
  const measured m = measure(make_plan(rows, cols, axis, row), whole, nullptr);
  ASSERT_FALSE(m.fault) << m.fault.message;
  struct part {
    const char* name;
    int top;
    int left;
    double share;  // of the whole's pixels
  };
  for (const part& p : {part{"lower right quarter", 40, 45, 0.25}, part{"lower half", 40, 0, 0.5},
                        part{"left half", 0, 0, 0.5}}) {
    SCOPED_TRACE(p.name);
    const int part_rows = rows - p.top;
    const int part_cols = p.share == 0.5 && p.top == 0 ? 45 : cols - p.left;
    std::vector<float> cut(static_cast<std::size_t>(part_rows * part_cols));
    for (int r = 0; r < part_rows; ++r) {
      for (int c = 0; c < part_cols; ++c) {
        cut[static_cast<std::size_t>(r * part_cols + c)] =
            whole[static_cast<std::size_t>((r + p.top) * cols + c + p.left)];
      }
    }
    const distribution_plan plan =
        make_plan(part_rows, part_cols, axis - p.left, row - p.top, 1.0, m.r.back());
    const measured q = measure(plan, cut, nullptr);
    ASSERT_FALSE(q.fault) << q.fault.message;
    ASSERT_EQ(q.r.size(), m.r.size());
    for (std::size_t k = 1; k < m.r.size(); ++k) {
      SCOPED_TRACE("bin " + std::to_string(k));
      EXPECT_EQ(static_cast<double>(q.pixels[k]), p.share * static_cast<double>(m.pixels[k]));
      expect_close(q.intensity[k], m.intensity[k]);
      expect_close(q.beta2[k], m.beta2[k]);
      expect_close(q.beta4[k], m.beta4[k]);
    }
  }
}

TEST(DistributionsTest, RefusesBadSlicesAndRangesWritingNothing) {
  const int rows = 40;
  const int cols = 50;
  const distribution_plan plan = make_plan(rows, cols, 25.0, 20.0);
  const std::vector<float> good = render(rows, cols, 25.0, 20.0, {{1.0, 10.0, 2.0, 1.0, 0.0}});
  const std::vector<float> sigma(good.size(), 0.1f);
  struct bad_case {
    const char* name;
    std::vector<float> values;
    std::vector<float> sigma;  // empty: none
    std::vector<radius_range> ranges;
    distribution_fault_kind kind;
    const char* words;
  };
  std::vector<float> nan_value = good;
  nan_value[static_cast<std::size_t>(21 * cols + 30)] = NAN;
  std::vector<float> infinite_value = good;
  infinite_value[static_cast<std::size_t>(5 * cols + 25)] = -INFINITY;
  std::vector<float> negative_sigma = sigma;
  negative_sigma[static_cast<std::size_t>(30 * cols + 12)] = -0.1f;
  std::vector<float> nan_sigma = sigma;
  nan_sigma[static_cast<std::size_t>(19 * cols + 24)] = NAN;
  const bad_case cases[] = {
      {"nan_value", nan_value, {}, {}, distribution_fault_kind::bad_image,
       "row 21, column 30 is not a finite number"},
      {"infinite_value", infinite_value, sigma, {}, distribution_fault_kind::bad_image,
       "row 5, column 25 is not a finite number"},
      {"negative_sigma", good, negative_sigma, {}, distribution_fault_kind::bad_image,
       "sigma at row 30, column 12 is negative"},
      {"nan_sigma", good, nan_sigma, {}, distribution_fault_kind::bad_image,
       "sigma at row 19, column 24"},
      {"range_reversed", good, {}, {{12.0, 8.0}}, distribution_fault_kind::bad_settings,
       "range 1 (12, 8)"},
      {"range_negative", good, {}, {{5.0, 6.0}, {-1.0, 3.0}}, distribution_fault_kind::bad_settings,
       "range 2 (-1, 3)"},
      {"range_beyond_last_bin", good, {}, {{15.0, 30.0}}, distribution_fault_kind::bad_settings,
       "beyond the last bin"},
      {"range_holding_no_bin", good, {}, {{3.2, 3.7}}, distribution_fault_kind::bad_settings,
       "holds no bin"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const measured m = measure(plan, c.values, c.sigma.empty() ? nullptr : &c.sigma, c.ranges);
    EXPECT_EQ(m.fault.kind, c.kind);
    EXPECT_NE(m.fault.message.find(c.words), std::string::npos) << m.fault.message;
    for (double v : m.intensity) ASSERT_EQ(v, -12345.0);
  }

  // Beyond min(HOR, VER) some directions are missing: bins are fitted there,
  // but a range, which needs them all, is refused.
  const distribution_plan wide = make_plan(rows, cols, 25.0, 20.0, 1.0, 24.0);
  const measured far = measure(wide, good, nullptr, {{10.0, 22.0}});
  EXPECT_EQ(far.fault.kind, distribution_fault_kind::bad_settings);
  EXPECT_NE(far.fault.message.find("range 1 (10, 22) reaches beyond radius 19.5, up to which the "
                                   "slice holds every direction"),
            std::string::npos)
      << far.fault.message;
  EXPECT_EQ(far.ranges[0].pixels, 0);
  EXPECT_FALSE(measure(wide, good, nullptr, {{10.0, 19.5}}).fault);

  // A bad value beyond the last bin is never read.
  std::vector<float> corner = good;
  corner[0] = NAN;
  EXPECT_FALSE(measure(plan, corner, nullptr).fault);

  // The slice's shape, stride and values.
  distribution_bins_out out;
  slice_in slice;
  slice.values = good.data();
  slice.rows = rows + 1;
  slice.cols = cols;
  EXPECT_EQ(measure_distributions(plan, slice, nullptr, 0, out, nullptr).kind,
            distribution_fault_kind::bad_image);
  slice.rows = rows;
  slice.stride = cols - 1;
  EXPECT_EQ(measure_distributions(plan, slice, nullptr, 0, out, nullptr).kind,
            distribution_fault_kind::bad_image);
  slice.stride = 0;
  slice.values = nullptr;
  EXPECT_EQ(measure_distributions(plan, slice, nullptr, 0, out, nullptr).kind,
            distribution_fault_kind::bad_image);
  slice.values = good.data();
  EXPECT_EQ(measure_distributions(plan, slice, nullptr, 1, out, nullptr).kind,
            distribution_fault_kind::bad_settings);
  EXPECT_EQ(measure_distributions(distribution_plan{}, slice, nullptr, 0, out, nullptr).kind,
            distribution_fault_kind::bad_settings);
  // Every output may be left out.
  EXPECT_FALSE(measure_distributions(plan, slice, nullptr, 0, out, nullptr));
}

// A slice inside a wider buffer (stride above cols), values and sigma with
// strides of their own, measures as the packed slice does.
TEST(DistributionsTest, StridesReadTheSameSlice) {
  const int rows = 50;
  const int cols = 64;
  const std::vector<float> packed = render(rows, cols, 31.5, 24.0, {{1.0, 15.0, 2.0, 0.8, 0.1}});
  const std::vector<float> packed_sigma(packed.size(), 0.02f);
  std::vector<float> wide(static_cast<std::size_t>(rows * (cols + 9)), NAN);
  std::vector<float> wide_sigma(static_cast<std::size_t>(rows * (cols + 3)), NAN);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      wide[static_cast<std::size_t>(r * (cols + 9) + c)] = packed[static_cast<std::size_t>(r * cols + c)];
      wide_sigma[static_cast<std::size_t>(r * (cols + 3) + c)] = 0.02f;
    }
  }
  const distribution_plan plan = make_plan(rows, cols, 31.5, 24.0);
  const measured a = measure(plan, packed, &packed_sigma);
  std::vector<double> b2(static_cast<std::size_t>(plan.bins));
  std::vector<double> b2e(static_cast<std::size_t>(plan.bins));
  distribution_bins_out out;
  out.beta2 = b2.data();
  out.beta2_error = b2e.data();
  slice_in slice{wide.data(), wide_sigma.data(), rows, cols, cols + 9, cols + 3};
  ASSERT_FALSE(measure_distributions(plan, slice, nullptr, 0, out, nullptr));
  const std::size_t bytes = b2.size() * sizeof(double);
  EXPECT_EQ(std::memcmp(b2.data(), a.beta2.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(b2e.data(), a.beta2_error.data(), bytes), 0);
}

}  // namespace
}  // namespace korvind
