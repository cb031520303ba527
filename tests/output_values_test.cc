// output_sample: how an inverted value becomes an output sample.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "inversion/output_values.h"

namespace korvind {
namespace {

// Feeds pairs of value and weight to output_sample and compares each result exactly with a tabled
// integer. The expected samples follow value / weight cut toward zero, with 0 wherever that
// quotient is negative, not a number, or 2^31 and above. Each table row runs as its own named
// test.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

struct sample_case {
  const char* name;
  float value;
  float weight;
  std::uint32_t sample;
};

// 100 / 0.03926991 is about 2546.48, hence 2546; 1073741824 / 0.5 is exactly 2^31, hence 0.
const sample_case sample_cases[] = {
    {"typical_value_is_truncated", 100.0f, 0.03926991f, 2546},
    {"fraction_is_truncated_not_rounded", 2.9f, 1.0f, 2},
    {"just_below_one_is_zero", 0.999f, 1.0f, 0},
    {"one_is_one", 1.0f, 1.0f, 1},
    {"negative_is_clipped", -5.0f, 1.0f, 0},
    {"negative_zero_is_zero", -0.0f, 1.0f, 0},
    {"not_a_number_is_zero", nan_value, 1.0f, 0},
    // The largest float below 2^31 still fits a signed 32-bit sample.
    {"largest_below_two_to_the_31", 2147483520.0f, 1.0f, 2147483520u},
    {"two_to_the_31_is_outside_int32", 2147483648.0f, 1.0f, 0},
    {"quotient_reaching_two_to_the_31", 1073741824.0f, 0.5f, 0},
    {"positive_infinity_is_zero", inf, 1.0f, 0},
    {"negative_infinity_is_zero", -inf, 1.0f, 0},
    {"weight_zero_makes_infinity", 100.0f, 0.0f, 0},
    {"zero_over_weight_zero_is_not_a_number", 0.0f, 0.0f, 0},
    {"infinite_weight_gives_zero", 100.0f, inf, 0},
    {"negative_weight_gives_zero", 100.0f, -0.03926991f, 0},
    {"both_negative_is_positive", -100.0f, -0.03926991f, 2546},
    // Above maxval is not this function's matter: the row output saturates.
    {"large_value_kept", 65535.0f, 0.03926991f, 1668835},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of sample_case.
void PrintTo(const sample_case& c, std::ostream* os) { *os << c.name; }

class OutputSample : public ::testing::TestWithParam<sample_case> {};

TEST_P(OutputSample, TruncatesAndClips) {
  const sample_case& c = GetParam();
  EXPECT_EQ(output_sample(c.value, c.weight), c.sample);
}

// The name becomes the test's suffix, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, OutputSample, ::testing::ValuesIn(sample_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvind
