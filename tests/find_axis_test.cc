// find_axis on images whose axis is known: projections of ring objects made
// by the built project_rings with the centre anywhere from the middle to far
// off it, in every kind of trouble the finder must see through, each also
// mirrored left to right; half-column centres, which it must report as such;
// and images with no usable mirror, made here, which it must refuse.
#include "axis/find_axis.h"


#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"
#include "tests/support/pgm_fixture.h"

namespace korvind {
namespace {

struct image {
  int cols = 0;
  int rows = 0;
  std::uint32_t maxval = 0;
  std::vector<std::uint32_t> samples;
};

// project_rings' image for the given options; empty samples if it failed.
image project(int cols, int rows, int depth, const std::string& centre,
              const std::string& extra) {
  const std::string command = std::string(PROJECT_RINGS_BINARY) + " -cols " +
                              std::to_string(cols) + " -rows " + std::to_string(rows) +
                              " -depth " + std::to_string(depth) + " -centre " + centre + " " +
                              extra;
  image out;
  out.cols = cols;
  out.rows = rows;
  out.maxval = depth == 8 ? 255 : 65535;
  int status = 0;
  const std::string bytes = command_output(command, &status);
  if (status == 0) out.samples = pgm_samples(bytes, cols, rows, out.maxval);
  return out;
}

image mirrored(const image& in) {
  image out = in;
  for (int r = 0; r < in.rows; ++r)
    for (int c = 0; c < in.cols; ++c)
      out.samples[static_cast<std::size_t>(r * in.cols + c)] =
          in.samples[static_cast<std::size_t>(r * in.cols + in.cols - 1 - c)];
  return out;
}

axis_finding find(const image& im) {
  return find_axis(im.samples.data(), im.rows, im.cols, im.maxval);
}

std::string describe(const axis_finding& f) {
  std::ostringstream s;
  s << "found " << f.found << " axis " << f.axis << " centre " << f.centre << " confidence "
    << f.confidence << " on_column_centre " << f.on_column_centre << " doubtful " << f.doubtful
    << " why '" << f.why << "'";
  return s.str();
}

struct axis_case {
  const char* name;
  int cols;
  int rows;
  int depth;
  int axis;           // the object's centre, a column boundary
  const char* extra;  // more project_rings options
};

// Noise is given as a share of the object's brightest sample; gradients and
// backgrounds in samples; spots as column,row,size,height (height a share of
// the brightest sample), always on one side only.
const axis_case axis_cases[] = {
    {"centred", 128, 32, 16, 64, ""},
    {"odd_width_right_half_wider", 129, 32, 16, 64, ""},
    {"smallest_useful_width", 8, 8, 16, 4, ""},
    {"small_odd_width_off_centre", 13, 9, 8, 6, ""},
    {"cut_off_by_left_edge", 200, 40, 16, 30, ""},
    {"cut_off_by_right_edge", 301, 40, 8, 262, ""},
    {"small_object_far_right", 600, 50, 16, 420, "-radius 40"},
    {"wide_odd_far_left_noisy", 1031, 120, 16, 170, "-radius 300 -noise-peak 0.02 -seed 4"},
    {"noise_5_percent", 512, 128, 16, 300, "-noise-peak 0.05 -seed 1"},
    {"noise_5_percent_8_bit_small", 64, 24, 8, 27, "-noise-peak 0.05 -seed 2"},
    {"constant_background", 96, 24, 16, 40, "-background 20000"},
    {"gradient_rising", 160, 32, 16, 100, "-gradient 15000"},
    {"gradient_falling_8_bit", 160, 32, 8, 70, "-gradient -60"},
    {"spot_off_the_object", 256, 64, 16, 100, "-radius 60 -feature 220,20,2.5,1.0"},
    {"spot_on_the_object", 256, 64, 16, 110, "-feature 160,40,2,0.8"},
    {"bright_spot_few_rows_tall", 360, 100, 8, 230, "-feature 150,80,4,1.0"},
    {"everything_at_once", 333, 77, 8, 120,
     "-background 40 -gradient -50 -noise-peak 0.03 -seed 3 -feature 250,30,2,0.8"},
};

void PrintTo(const axis_case& c, std::ostream* os) { *os << c.name; }

class AxisTest : public ::testing::TestWithParam<axis_case> {};

TEST_P(AxisTest, NamesTheTrueBoundaryAlsoWhenMirrored) {
  const axis_case& c = GetParam();
  const image im = project(c.cols, c.rows, c.depth, std::to_string(c.axis), c.extra);
  ASSERT_FALSE(im.samples.empty()) << "project_rings failed";
  // Mirrored left to right, the same object has its axis at cols - axis: an
  // index slip on one side, or a bias to one side, shows here.
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "mirrored" : "as made");
    const int truth = flip ? c.cols - c.axis : c.axis;
    const axis_finding f = find(flip ? mirrored(im) : im);
    ASSERT_TRUE(f.found) << describe(f);
    EXPECT_EQ(f.axis, truth) << describe(f);
    EXPECT_NEAR(f.centre, truth, 0.25) << describe(f);
    EXPECT_FALSE(f.on_column_centre) << describe(f);
    EXPECT_FALSE(f.doubtful) << describe(f);
    EXPECT_GE(f.confidence, 0.5) << describe(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AxisTest, ::testing::ValuesIn(axis_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct column_centre_case {
  const char* name;
  int cols;
  int rows;
  int depth;
  int column;  // the centre lies on this column's centre
  const char* extra;
};

const column_centre_case column_centre_cases[] = {
    {"middle", 100, 20, 16, 40, ""},
    {"small_noisy_8_bit", 37, 12, 8, 20, "-noise-peak 0.02 -seed 5"},
    {"cut_off_with_gradient", 250, 40, 16, 190, "-gradient 9000"},
    // The noise leaves the object's own mirror little better than that of a
    // ring's peak near the left edge, which explains far less.
    {"noisy_wide_8_bit", 686, 91, 8, 251, "-noise-peak 0.0485 -seed 239"},
};

void PrintTo(const column_centre_case& c, std::ostream* os) { *os << c.name; }

class ColumnCentreTest : public ::testing::TestWithParam<column_centre_case> {};

// Either boundary beside the centre is half a column off: the finder must
// pick one of them and say that the centre lies on a column centre.
TEST_P(ColumnCentreTest, IsFlagged) {
  const column_centre_case& c = GetParam();
  const image im = project(c.cols, c.rows, c.depth, std::to_string(c.column) + ".5",
                           c.extra);
  ASSERT_FALSE(im.samples.empty()) << "project_rings failed";
  const axis_finding f = find(im);
  ASSERT_TRUE(f.found) << describe(f);
  EXPECT_TRUE(f.on_column_centre) << describe(f);
  EXPECT_TRUE(f.axis == c.column || f.axis == c.column + 1) << describe(f);
  EXPECT_NEAR(f.centre, c.column + 0.5, 0.15) << describe(f);
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnCentreTest, ::testing::ValuesIn(column_centre_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Images with no usable mirror, each made from a rule sample(row, column).
struct refusal_case {
  const char* name;
  int cols;
  int rows;
  std::uint32_t maxval;
  std::uint32_t (*sample)(int r, int c);
  const char* reason;  // a word the reason must hold
};

std::uint32_t zero(int, int) { return 0; }
std::uint32_t grey(int, int) { return 77; }
std::uint32_t rows_differ(int r, int) { return static_cast<std::uint32_t>(10 * r); }
std::uint32_t ramp(int r, int c) { return static_cast<std::uint32_t>(3 * c + r); }
std::uint32_t left_edge_bright(int, int c) { return c == 0 ? 1000u : 0u; }
std::uint32_t step(int, int c) { return c < 23 ? 0u : 100u; }
// A fixed hash of the position: noise with no mirror anywhere.
std::uint32_t hashed(int r, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(r) * 2654435761u ^
                    static_cast<std::uint32_t>(c) * 2246822519u;
  h ^= h >> 15;
  h *= 2654435761u;
  return (h >> 16) & 0xffffu;
}
// A ramp under that noise.
std::uint32_t noisy_ramp(int r, int c) { return 600u * static_cast<std::uint32_t>(c) + (hashed(r, c) >> 6); }

const refusal_case refusal_cases[] = {
    {"no_rows", 10, 0, 255, grey, "empty"},
    {"no_columns", 0, 4, 255, grey, "empty"},
    {"single_column", 1, 6, 255, grey, "single column"},
    {"too_narrow", 7, 6, 255, ramp, "columns"},
    {"flat_grey", 20, 6, 255, grey, "flat"},
    {"flat_black", 20, 6, 255, zero, "flat"},
    {"changes_only_down", 20, 6, 255, rows_differ, "width"},
    {"ramp", 40, 6, 255, ramp, "gradient"},
    {"noisy_ramp", 64, 16, 65535, noisy_ramp, "no mirror"},
    {"bright_edge_column", 40, 10, 1000, left_edge_bright, "no mirror"},
    {"step_edge", 40, 10, 255, step, "no mirror"},
    {"noise", 64, 32, 65535, hashed, "no mirror"},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<refusal_case> {};

TEST_P(RefusalTest, SaysWhy) {
  const refusal_case& c = GetParam();
  std::vector<std::uint32_t> samples(static_cast<std::size_t>(c.cols) *
                                     static_cast<std::size_t>(c.rows));
  for (int r = 0; r < c.rows; ++r)
    for (int col = 0; col < c.cols; ++col)
      samples[static_cast<std::size_t>(r * c.cols + col)] = c.sample(r, col);
  const axis_finding f = find_axis(samples.data(), c.rows, c.cols, c.maxval);
  EXPECT_FALSE(f.found) << describe(f);
  EXPECT_NE(f.why.find(c.reason), std::string::npos) << describe(f);
  EXPECT_EQ(f.why.find('\n'), std::string::npos) << "one line: " << f.why;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvind
