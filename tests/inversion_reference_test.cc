#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/path_table.h"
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

}  // namespace
}  // namespace korvind
