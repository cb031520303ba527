// The batched propagation against the reference, bit for bit, on every
// instruction-set variant this machine runs; and the reference against the
// peel it describes: one pixel's noise shows the peel of that pixel alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inversion/invert_half_row_linear.h"
#include "inversion/noise_table.h"
#include "inversion/noise_variants.h"
#include "inversion/propagate_noise.h"
#include "inversion/propagate_noise_rows.h"
#include "tests/support/noise_fixture.h"

namespace korvind {
namespace {

// Variances as the engine may meet them: counts times a gain, constant
// levels, zeros (dead or empty pixels), tiny and huge values.
std::vector<double> make_variances(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> level(0.0, 65535.0);
  std::uniform_int_distribution<int> percent(0, 99);
  const int kind = percent(rng) % 4;
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) {
    const int pick = percent(rng);
    if (kind == 0)
      x = level(rng);
    else if (kind == 1)
      x = 42.25;
    else if (kind == 2)
      x = pick < 40 ? 0.0 : std::floor(level(rng) / 1000.0) * 2.5;
    else
      x = pick < 10 ? 0x1p-1000 : (pick < 15 ? 1e250 : level(rng));
  }
  return v;
}

struct noise_rows {
  std::vector<std::vector<double>> variances;
  std::vector<std::vector<float>> sigmas;
  std::vector<const double*> in;
  std::vector<float*> out;
};

noise_rows make_rows(int count, int n, std::mt19937& rng) {
  noise_rows r;
  for (int i = 0; i < count; ++i) {
    r.variances.push_back(make_variances(n, rng));
    r.sigmas.emplace_back(static_cast<std::size_t>(n), -1.0f);
  }
  for (int i = 0; i < count; ++i) {
    r.in.push_back(r.variances[static_cast<std::size_t>(i)].data());
    r.out.push_back(r.sigmas[static_cast<std::size_t>(i)].data());
  }
  return r;
}

// Reports the first differing float of the first differing row.
void expect_same_bits(const noise_rows& rows, const std::vector<double>& table, int n) {
  std::vector<float> want(static_cast<std::size_t>(n));
  for (std::size_t r = 0; r < rows.variances.size(); ++r) {
    propagate_noise_half_row(rows.variances[r].data(), want.data(), n, table.data());
    if (n == 0 ||
        std::memcmp(want.data(), rows.sigmas[r].data(), sizeof(float) * want.size()) == 0)
      continue;
    for (int k = 0; k < n; ++k) {
      const float a = want[static_cast<std::size_t>(k)];
      const float b = rows.sigmas[r][static_cast<std::size_t>(k)];
      if (std::memcmp(&a, &b, sizeof a) != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "width %d row %zu output %d: reference %a, batched %a",
                      n, r, k, static_cast<double>(a), static_cast<double>(b));
        ADD_FAILURE() << text << " (" << noise_isa_name() << ")";
        return;
      }
    }
  }
}

class noise_rows_isa : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    saved_ = noise_isa_name();
    if (!force_noise_isa(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  void TearDown() override { force_noise_isa(saved_.c_str()); }

 private:
  std::string saved_;
};

struct width_case {
  int n;
  std::vector<int> counts;
};

// Counts around one vector (4 or 8 lanes), two vectors, a tile and the
// 32-lane batch, and several batches with a leftover, in full at narrow
// widths, where they cost little; the wide widths take 1 and 32 +- 1.
const std::vector<int> all_counts = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 100};
const width_case width_cases[] = {
    {0, {0, 1, 5}},   {1, all_counts}, {2, all_counts}, {3, all_counts},
    {7, all_counts},  {8, all_counts}, {9, all_counts}, {63, {1, 7, 9, 31, 33, 65}},
    {64, {8, 32, 33}}, {65, {1, 17, 31, 33}}, {130, {9, 32}}, {257, {1, 31, 33}},
    {300, {7, 32}},   {451, {33}},
};

TEST_P(noise_rows_isa, matches_reference_bit_for_bit) {
  std::mt19937 rng(20240917);
  for (const axis_geometry g : {axis_geometry::edge, axis_geometry::centre}) {
    for (bool smoothed : {false, true}) {
      SCOPED_TRACE(std::string(geometry_name(g)) + (smoothed ? " smoothed" : " unsmoothed"));
      for (const width_case& wc : width_cases) {
        const std::vector<double> table =
            make_noise_table(make_path_table(g, wc.n), wc.n, smoothed);
        std::vector<double> scratch(noise_scratch_size(wc.n));
        for (int count : wc.counts) {
          noise_rows rows = make_rows(count, wc.n, rng);
          propagate_noise_rows(rows.in.data(), rows.out.data(), count, wc.n, table.data(),
                               scratch.data());
          expect_same_bits(rows, table, wc.n);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// The variances before the square root, against the reference's own sum.
// A 1-ulp difference seldom survives the root and the cast to float, so this
// is where a sum taken in the wrong order shows.
TEST_P(noise_rows_isa, variances_match_reference_bit_for_bit) {
  std::mt19937 rng(31);
  for (const axis_geometry g : {axis_geometry::edge, axis_geometry::centre}) {
    for (bool smoothed : {false, true}) {
      for (int n : {1, 2, 3, 7, 8, 9, 63, 64, 65, 257, 300}) {
        const std::vector<double> table = make_noise_table(make_path_table(g, n), n, smoothed);
        std::vector<double> scratch(noise_scratch_size(n));
        for (int count : {1, 7, 9, 33, 70}) {
          if (n > 65 && (count == 7 || count == 70)) continue;  // narrow widths test those
          noise_rows rows = make_rows(count, n, rng);
          std::vector<std::vector<double>> got(static_cast<std::size_t>(count),
                                               std::vector<double>(static_cast<std::size_t>(n)));
          std::vector<double*> out;
          for (auto& row : got) out.push_back(row.data());
          propagate_variances_batched(rows.in.data(), out.data(), count, n, table.data(),
                                      scratch.data());
          for (int r = 0; r < count; ++r) {
            for (int k = 0; k < n; ++k) {
              const double a = propagated_variance(k, rows.in[static_cast<std::size_t>(r)], n,
                                                   table.data());
              const double b = got[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
              if (std::memcmp(&a, &b, sizeof a) != 0) {
                char text[240];
                std::snprintf(text, sizeof text,
                              "%s %s, width %d row %d output %d: reference %a, batched %a",
                              geometry_name(g), smoothed ? "smoothed" : "unsmoothed", n, r, k, a,
                              b);
                FAIL() << text << " (" << noise_isa_name() << ")";
              }
            }
          }
        }
      }
    }
  }
}

// Rows, table and scratch need no alignment, and the kernel stays inside the
// scratch it was given and inside each row of sigmas. The rows sit in one
// block at an odd offset, as a right half does when the axis is odd.
TEST_P(noise_rows_isa, works_unaligned_and_stays_in_bounds) {
  const double canary = -1234.5;
  const float row_canary = -77.0f;
  std::mt19937 rng(5);
  for (int n : {1, 13, 200}) {
    const std::vector<double> built =
        make_noise_table(make_path_table(axis_geometry::edge, n), n, true);
    std::vector<double> table(built.size() + 1);
    std::copy(built.begin(), built.end(), table.begin() + 1);
    std::vector<double> scratch(noise_scratch_size(n) + 2, canary);
    const int count = 40;
    noise_rows rows = make_rows(count, n, rng);
    const std::size_t stride = static_cast<std::size_t>(n) + 2;
    std::vector<double> variances(stride * count, canary);
    std::vector<float> sigmas(stride * count, row_canary);
    std::vector<const double*> in;
    std::vector<float*> out;
    for (int r = 0; r < count; ++r) {
      double* v = variances.data() + stride * static_cast<std::size_t>(r) + 1;
      std::copy(rows.variances[static_cast<std::size_t>(r)].begin(),
                rows.variances[static_cast<std::size_t>(r)].end(), v);
      in.push_back(v);
      out.push_back(sigmas.data() + stride * static_cast<std::size_t>(r) + 1);
    }
    propagate_noise_rows(in.data(), out.data(), count, n, table.data() + 1, scratch.data() + 1);
    for (int r = 0; r < count; ++r)
      std::copy(out[static_cast<std::size_t>(r)], out[static_cast<std::size_t>(r)] + n,
                rows.sigmas[static_cast<std::size_t>(r)].begin());
    expect_same_bits(rows, built, n);
    for (int r = 0; r < count; ++r) {
      EXPECT_EQ(out[static_cast<std::size_t>(r)][-1], row_canary) << "row " << r;
      EXPECT_EQ(out[static_cast<std::size_t>(r)][n], row_canary) << "row " << r;
    }
    EXPECT_EQ(scratch.front(), canary);
    EXPECT_EQ(scratch.back(), canary);
  }
}

// Threads with their own scratch, more of them than cores, share one table.
TEST_P(noise_rows_isa, threads_with_own_scratch_agree_with_reference) {
  const int n = 150;
  const std::vector<double> table =
      make_noise_table(make_path_table(axis_geometry::centre, n), n, true);
  for (int threads : {2, 7, 16}) {
    std::mt19937 rng(11);
    std::vector<noise_rows> rows;
    for (int t = 0; t < threads; ++t) rows.push_back(make_rows(9 + 5 * t, n, rng));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        noise_rows& mine = rows[static_cast<std::size_t>(t)];
        std::vector<double> scratch(noise_scratch_size(n));
        propagate_noise_rows(mine.in.data(), mine.out.data(), static_cast<int>(mine.in.size()),
                             n, table.data(), scratch.data());
      });
    for (auto& th : pool) th.join();
    for (const noise_rows& r : rows) expect_same_bits(r, table, n);
  }
}

INSTANTIATE_TEST_SUITE_P(each_isa, noise_rows_isa,
                         ::testing::Values("generic", "avx2", "avx512"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(noise_isa, forcing_accepts_only_known_runnable_variants) {
  const std::string start = noise_isa_name();
  EXPECT_TRUE(start == "avx512" || start == "avx2" || start == "generic") << start;
  EXPECT_FALSE(force_noise_isa("sse9"));
  EXPECT_FALSE(force_noise_isa(""));
  EXPECT_FALSE(force_noise_isa(nullptr));
  EXPECT_EQ(start, noise_isa_name());
  ASSERT_TRUE(force_noise_isa("generic"));
  EXPECT_STREQ(noise_isa_name(), "generic");
  EXPECT_TRUE(force_noise_isa(start.c_str()));
}

// Noise in pixel j alone, of variance 1: each output's sigma is the size of
// that output in the peel of the row e_j, smoothed or not (the peel's ring
// values before smoothing). The sigma goes through B^2 and a square root,
// so it may differ from |peel| in the last float bit.
TEST(propagate_noise, one_noisy_pixel_gives_the_peel_of_that_pixel) {
  for (const axis_geometry g : {axis_geometry::edge, axis_geometry::centre}) {
    for (int n : {1, 2, 5, 40, 131}) {
      const std::vector<double> path = make_path_table(g, n);
      for (bool smoothed : {false, true}) {
        const std::vector<double> table = make_noise_table(path, n, smoothed);
        std::vector<double> ring(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
          std::vector<float> row(static_cast<std::size_t>(n), 0.0f);
          row[static_cast<std::size_t>(j)] = 1.0f;
          invert_half_row_linear(row.data(), n, path.data(), ring.data());
          std::vector<double> v(static_cast<std::size_t>(n), 0.0);
          v[static_cast<std::size_t>(j)] = 1.0;
          std::vector<float> sigma(static_cast<std::size_t>(n));
          propagate_noise_half_row(v.data(), sigma.data(), n, table.data());
          for (int k = 0; k < n; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            const double want = std::fabs(smoothed ? static_cast<double>(row[i]) : ring[i]);
            ASSERT_NEAR(sigma[i], want, 2e-7 * want)
                << geometry_name(g) << " width " << n << " pixel " << j << " output " << k;
            // Outputs beyond the pixel's reach are exactly noise-free.
            if (k + 1 < j) ASSERT_EQ(sigma[i], 0.0f);
          }
        }
      }
    }
  }
}

// Variances add: the noise of two independent pixels is the root of the sum
// of squares of their separate noises, output by output.
TEST(propagate_noise, independent_pixels_add_in_quadrature) {
  const int n = 57;
  const std::vector<double> table =
      make_noise_table(make_path_table(axis_geometry::edge, n), n, true);
  std::vector<double> a(n, 0.0), b(n, 0.0), both(n, 0.0);
  a[10] = both[10] = 9.0;
  b[11] = both[11] = 16.0;
  std::vector<float> sa(n), sb(n), sboth(n);
  propagate_noise_half_row(a.data(), sa.data(), n, table.data());
  propagate_noise_half_row(b.data(), sb.data(), n, table.data());
  propagate_noise_half_row(both.data(), sboth.data(), n, table.data());
  for (int k = 0; k < n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double want = std::hypot(static_cast<double>(sa[i]), static_cast<double>(sb[i]));
    EXPECT_NEAR(sboth[i], want, 1e-6 * want + 1e-30) << k;
  }
  EXPECT_GT(sboth[11], 0.0f);
  EXPECT_EQ(sboth[8], 0.0f);  // output 8 reads pixels 0 .. 9 only
}

}  // namespace
}  // namespace korvind
