#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/geometry.h"
#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/path_table.h"
#include "inversion/peel_half_row.h"
#include "inversion/peel_kind.h"

namespace korvind {
namespace {

std::vector<float> invert(std::vector<float> values, peel_kind peel = peel_kind::clipped) {
  const int n = static_cast<int>(values.size());
  std::vector<double> table(values.size() * values.size() + 1);
  build_path_table(table.data(), n);
  std::vector<double> scratch(values.size());
  if (peel == peel_kind::linear)
    invert_half_row_linear(values.data(), n, table.data(), scratch.data());
  else
    invert_half_row(values.data(), n, table.data(), scratch.data());
  return values;
}

struct solve_case {
  const char* name;
  std::vector<float> projection;
  std::vector<double> expected;  // hand-worked, to four decimals
  peel_kind peel = peel_kind::clipped;
};

const solve_case solve_cases[] = {
    {"one_column_is_an_edge", {100}, {115.4701}},
    {"two_columns_both_edges", {100, 100}, {75.5929, 22.0321}},
    {"three_columns_smoothed_middle", {10, 20, 30}, {6.0302, 10.1667, 16.0254}},
    {"negative_last_ring_clipped", {0, 0, 100, 0}, {0, 18.8982, 37.7964, 0}},
    {"ring_clipped_before_next_is_solved", {100, 0, 100}, {60.3023, 26.1602, 44.3386}},
    {"zeros_stay_zero", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    // The linear peel keeps a negative ring, and the rings inside it read it.
    {"linear_keeps_negative_last_ring", {0, 0, 100, 0}, {0, 18.8982, 14.4370, -93.4380},
     peel_kind::linear},
    {"linear_negative_ring_feeds_next", {100, 0, 100}, {60.3023, 15.0586, 116.1900},
     peel_kind::linear},
    {"linear_same_where_nothing_is_negative", {10, 20, 30}, {6.0302, 10.1667, 16.0254},
     peel_kind::linear},
};

void PrintTo(const solve_case& c, std::ostream* os) { *os << c.name; }

class SolveTest : public ::testing::TestWithParam<solve_case> {};

TEST_P(SolveTest, MatchesHandWorkedValues) {
  const solve_case& c = GetParam();
  const std::vector<float> got = invert(c.projection, c.peel);
  ASSERT_EQ(got.size(), c.expected.size());
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], c.expected[k], 5e-5) << c.name << " index " << k;
}

INSTANTIATE_TEST_SUITE_P(Table, SolveTest, ::testing::ValuesIn(solve_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Solve, EmptyHalfTouchesNothing) {
  float guard = 42.0f;
  invert_half_row(&guard, 0, nullptr, nullptr);
  invert_half_row_linear(&guard, 0, nullptr, nullptr);
  EXPECT_EQ(guard, 42.0f);
}

TEST(Solve, UniformDiscIsRecovered) {
  // The projection of a disc of value 1 and radius n, sampled at the column
  // centres, is its chord half-length; peeling must give back 1 in every ring.
  const int n = 40;
  std::vector<float> p(n);
  for (int j = 0; j < n; ++j) p[j] = static_cast<float>(half_chord(0, j + 0.5, n));
  const std::vector<float> got = invert(p);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(got[k], 1.0, 1e-5) << k;
}

struct options_case {
  const char* name;
  geometry geo;
  peel_options options;
  std::vector<float> projection;
  std::vector<double> expected;  // hand-worked, to four decimals
  int zeroed;
};

// Centre geometry, worked by hand from the entries in path_table_test.cc:
// n = 1 is the disk of radius 1/2 seen through its centre, entry 0.5;
// n = 2 has entries (0,0) = sqrt(1.25), (0,1) = 1.5, (1,1) = 0.5;
// n = 3 has (0,0) = 1.5, (0,1) = sqrt(5.25), (0,2) = 2.5, (1,1) = sqrt(1.25),
// (1,2) = 1.5, (2,2) = 0.5.
const options_case options_cases[] = {
    {"centre_one_column_is_p_over_half", geometry::centre, {}, {100}, {200}, 0},
    // d0 = 100 / sqrt(1.25); d1 = (100 - (1.5 - 0.5) * d0) / 0.5.
    {"centre_two_columns", geometry::centre, {}, {100, 100}, {89.4427, 21.1146}, 0},
    // d0 = 10 / 1.5; d1 = (20 - (sqrt(5.25) - sqrt(1.25)) d0) / sqrt(1.25);
    // d2 = (30 - d0 - d1) / 0.5; the middle value smoothed.
    {"centre_three_columns_smoothed", geometry::centre, {}, {10, 20, 30},
     {6.6667, 13.3333, 24.8814}, 0},
    {"centre_three_columns_unsmoothed", geometry::centre, {peel_kind::clipped, false}, {10, 20, 30},
     {6.6667, 10.8926, 24.8814}, 0},
    // Ring 1 comes out negative, is counted and set to 0: d2 = (100 - d0) / 0.5.
    {"centre_clipped_ring_counted", geometry::centre, {peel_kind::clipped, false}, {100, 0, 100},
     {66.6667, 0, 66.6667}, 1},
    {"centre_linear_keeps_it", geometry::centre, {peel_kind::linear, false}, {100, 0, 100},
     {66.6667, -69.9593, 206.5854}, 0},
    // The boundary cases of SolveTest without smoothing: the ring values.
    {"boundary_unsmoothed_rings", geometry::boundary, {peel_kind::clipped, false}, {10, 20, 30},
     {6.0302, 9.3057, 16.0254}, 0},
    {"boundary_clipped_ring_counted", geometry::boundary, {peel_kind::clipped, false},
     {0, 0, 100, 0}, {0, 0, 75.5929, 0}, 1},
    {"boundary_smoothed_counts_too", geometry::boundary, {}, {100, 0, 100},
     {60.3023, 26.1602, 44.3386}, 1},
    {"boundary_linear_counts_nothing", geometry::boundary, {peel_kind::linear, true},
     {0, 0, 100, 0}, {0, 18.8982, 14.4370, -93.4380}, 0},
};

void PrintTo(const options_case& c, std::ostream* os) { *os << c.name; }

class PeelOptionsTest : public ::testing::TestWithParam<options_case> {};

TEST_P(PeelOptionsTest, MatchesHandWorkedValues) {
  const options_case& c = GetParam();
  const int n = static_cast<int>(c.projection.size());
  std::vector<double> table(static_cast<size_t>(n) * n);
  build_path_table(table.data(), n, c.geo);
  std::vector<double> scratch(static_cast<size_t>(n));
  std::vector<float> got = c.projection;
  EXPECT_EQ(peel_half_row(got.data(), n, table.data(), scratch.data(), c.options), c.zeroed);
  ASSERT_EQ(got.size(), c.expected.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.expected[k], 5e-5) << k;
}

INSTANTIATE_TEST_SUITE_P(Table, PeelOptionsTest, ::testing::ValuesIn(options_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeelOptions, UniformDiscIsRecoveredInTheCentreGeometry) {
  // A disc of value 1 filling the centre half (radius n - 0.5), seen at the
  // column centres n - 1 - j, gives back 1 in every ring, the axis's too.
  const int n = 40;
  std::vector<double> table(static_cast<size_t>(n) * n);
  build_path_table(table.data(), n, geometry::centre);
  std::vector<float> p(n);
  for (int j = 0; j < n; ++j) {
    const double y = n - 1.0 - j, r = n - 0.5;
    p[static_cast<size_t>(j)] = static_cast<float>(std::sqrt(r * r - y * y));
  }
  std::vector<double> scratch(n);
  peel_half_row(p.data(), n, table.data(), scratch.data(), {peel_kind::linear, false});
  for (int k = 0; k < n; ++k) EXPECT_NEAR(p[static_cast<size_t>(k)], 1.0, 1e-5) << k;
}

TEST(PeelOptions, CountsOnlyRingsBelowZero) {
  // -0.0 is not below zero and NaN compares false: neither is counted nor
  // changed, as the clip leaves them.
  const int n = 4;
  std::vector<double> table(static_cast<size_t>(n) * n);
  build_path_table(table.data(), n);
  std::vector<double> scratch(n);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> zeros = {-0.0f, -0.0f, -0.0f, -0.0f};
  EXPECT_EQ(peel_half_row(zeros.data(), n, table.data(), scratch.data(), {}), 0);
  EXPECT_TRUE(std::signbit(zeros[0]));
  std::vector<float> with_nan = {0.0f, nan, 0.0f, 0.0f};
  EXPECT_EQ(peel_half_row(with_nan.data(), n, table.data(), scratch.data(), {}), 0);
  // An edge spike: every ring inside it sees only the spike's ring outside,
  // more than its own column's projection, so each comes out negative.
  std::vector<float> spike = {1000.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(peel_half_row(spike.data(), n, table.data(), scratch.data(), {}), 3);
  std::vector<float> negative = {-1.0f, -1.0f, -1.0f, -1.0f};
  EXPECT_EQ(peel_half_row(negative.data(), n, table.data(), scratch.data(), {}), 4);
  std::vector<float> same = {-1.0f, -1.0f, -1.0f, -1.0f};
  EXPECT_EQ(peel_half_row(same.data(), n, table.data(), scratch.data(), {peel_kind::linear}), 0);
  float guard = 42.0f;
  EXPECT_EQ(peel_half_row(&guard, 0, nullptr, nullptr, {}), 0);
  EXPECT_EQ(guard, 42.0f);
}

// With smoothing on, the general reference is the two references of today,
// byte for byte, whatever the table's geometry; without, it stores the ring
// values those leave in scratch.
TEST(PeelOptions, SameBytesAsTheSmoothedReferences) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> level(-2000.0f, 65535.0f);
  for (const geometry g : {geometry::boundary, geometry::centre}) {
    for (int n : {1, 2, 3, 7, 64, 65, 257}) {
      SCOPED_TRACE(std::to_string(n) + (g == geometry::centre ? " centre" : " boundary"));
      std::vector<double> table(static_cast<size_t>(n) * n);
      build_path_table(table.data(), n, g);
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<float> row(static_cast<size_t>(n));
        for (float& v : row) v = trial == 3 ? std::fabs(level(rng)) : level(rng);
        for (const peel_kind peel : {peel_kind::clipped, peel_kind::linear}) {
          std::vector<float> old_way = row, new_way = row, unsmoothed = row;
          std::vector<double> old_d(static_cast<size_t>(n)), new_d(static_cast<size_t>(n));
          if (peel == peel_kind::linear)
            invert_half_row_linear(old_way.data(), n, table.data(), old_d.data());
          else
            invert_half_row(old_way.data(), n, table.data(), old_d.data());
          peel_half_row(new_way.data(), n, table.data(), new_d.data(), {peel, true});
          ASSERT_EQ(std::memcmp(old_way.data(), new_way.data(), sizeof(float) * row.size()), 0);
          ASSERT_EQ(std::memcmp(old_d.data(), new_d.data(), sizeof(double) * row.size()), 0);
          peel_half_row(unsmoothed.data(), n, table.data(), new_d.data(), {peel, false});
          for (int k = 0; k < n; ++k) {
            const float want = static_cast<float>(old_d[static_cast<size_t>(k)]);
            const float got = unsmoothed[static_cast<size_t>(k)];
            if (std::memcmp(&want, &got, sizeof want) != 0) {
              char text[120];
              std::snprintf(text, sizeof text, "index %d: ring %a, stored %a", k,
                            static_cast<double>(want), static_cast<double>(got));
              FAIL() << text;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvind
