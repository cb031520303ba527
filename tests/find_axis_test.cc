// find_axis on images whose axis is known: projections of ring objects made
// by the built project_rings with the centre on a column boundary or on a
// column centre, anywhere from the middle to far off it, in every kind of
// trouble the finder must see through, each also mirrored left to right and
// also held as floats; images with no usable mirror, made here, which it must
// refuse in every sample type; and samples far beyond 16 bits, which must
// neither wrap nor change the answer between the engine's two paths.
#include "axis/find_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvind/korvind.h"
#include "tests/support/axis_finding_checks.h"
#include "tests/support/command_output.h"
#include "tests/support/pgm_fixture.h"

namespace korvind {
namespace {

struct image {
  int cols = 0;
  int rows = 0;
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
  int status = 0;
  const std::string bytes = command_output(command, &status);
  if (status == 0) out.samples = pgm_samples(bytes, cols, rows, depth == 8 ? 255 : 65535);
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

// The samples times scale as T.
template <typename T>
std::vector<T> as(const image& im, double scale) {
  std::vector<T> out(im.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<T>(static_cast<double>(im.samples[i]) * scale);
  return out;
}

template <typename T>
sample_type type_of();
template <>
sample_type type_of<std::uint32_t>() { return sample_type::u32; }
template <>
sample_type type_of<float>() { return sample_type::f32; }
template <>
sample_type type_of<double>() { return sample_type::f64; }

template <typename T>
axis_finding find_in(const std::vector<T>& values, int cols, int rows) {
  return find_axis(image_in{values.data(), type_of<T>(), cols, rows, 0});
}

axis_finding find(const image& im) { return find_in(im.samples, im.cols, im.rows); }

// Bit for bit the same finding.
void expect_same(const axis_finding& a, const axis_finding& b) {
  expect_same_numbers(a, b);
  EXPECT_EQ(a.why, b.why);
}

// An image whose mirror lies at truth (edge coordinates): the finder must
// name it, mirrored too; whole-number floats must give exactly what the
// integer samples give; and the same values scaled into floats that are not
// whole numbers (project_rings' 16-bit samples divided by 65535, as an image
// library's floats would be) must give the same axis.
void expect_axis(const image& im, double truth, bool sure) {
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "mirrored" : "as made");
    const image seen = flip ? mirrored(im) : im;
    const double at = flip ? im.cols - truth : truth;
    const axis_finding f = find(seen);
    ASSERT_TRUE(f.found) << describe(f);
    EXPECT_EQ(f.axis, at) << describe(f);
    EXPECT_NEAR(f.centre, at, 0.25) << describe(f);
    if (sure) {
      EXPECT_FALSE(f.doubtful) << describe(f);
      EXPECT_GE(f.confidence, 0.5) << describe(f);
    }
    {
      SCOPED_TRACE("whole numbers as float and double");
      expect_same(find_in(as<float>(seen, 1.0), seen.cols, seen.rows), f);
      expect_same(find_in(as<double>(seen, 1.0), seen.cols, seen.rows), f);
    }
    const axis_finding scaled = find_in(as<float>(seen, 1.0 / 65535.0), seen.cols, seen.rows);
    EXPECT_TRUE(scaled.found) << describe(scaled);
    EXPECT_EQ(scaled.axis, at) << "floats: " << describe(scaled);
  }
}

struct axis_case {
  const char* name;
  int cols;
  int rows;
  int depth;
  const char* centre;  // the object's centre: a boundary N, or N.5
  const char* extra;   // more project_rings options
  bool sure = true;    // neither doubtful nor of low confidence
};

// Noise is given as a share of the object's brightest sample; gradients and
// backgrounds in samples; spots as column,row,size,height (height a share of
// the brightest sample), always on one side only.
const axis_case axis_cases[] = {
    {"centred", 128, 32, 16, "64", ""},
    {"odd_width_right_half_wider", 129, 32, 16, "64", ""},
    {"smallest_useful_width", 8, 8, 16, "4", ""},
    {"small_odd_width_off_centre", 13, 9, 8, "6", ""},
    {"cut_off_by_left_edge", 200, 40, 16, "30", ""},
    {"cut_off_by_right_edge", 301, 40, 8, "262", ""},
    {"small_object_far_right", 600, 50, 16, "420", "-radius 40"},
    {"wide_odd_far_left_noisy", 1031, 120, 16, "170", "-radius 300 -noise-peak 0.02 -seed 4"},
    {"noise_5_percent", 512, 128, 16, "300", "-noise-peak 0.05 -seed 1"},
    {"noise_5_percent_8_bit_small", 64, 24, 8, "27", "-noise-peak 0.05 -seed 2"},
    {"constant_background", 96, 24, 16, "40", "-background 20000"},
    {"gradient_rising", 160, 32, 16, "100", "-gradient 15000"},
    {"gradient_falling_8_bit", 160, 32, 8, "70", "-gradient -60"},
    {"spot_off_the_object", 256, 64, 16, "100", "-radius 60 -feature 220,20,2.5,1.0"},
    {"spot_on_the_object", 256, 64, 16, "110", "-feature 160,40,2,0.8"},
    {"bright_spot_few_rows_tall", 360, 100, 8, "230", "-feature 150,80,4,1.0"},
    {"everything_at_once", 333, 77, 8, "120",
     "-background 40 -gradient -50 -noise-peak 0.03 -seed 3 -feature 250,30,2,0.8"},
    {"poisson_counts", 400, 90, 16, "170", "-counts 300 -seed 6"},
    {"poisson_few_counts_column_centre", 300, 120, 16, "140.5", "-counts 60 -seed 7"},
    {"column_centre_middle", 100, 20, 16, "40.5", ""},
    {"column_centre_smallest", 9, 8, 16, "4.5", ""},
    {"column_centre_small_noisy_8_bit", 37, 12, 8, "20.5", "-noise-peak 0.02 -seed 5"},
    {"column_centre_cut_off_with_gradient", 250, 40, 16, "190.5", "-gradient 9000"},
    // The noise leaves the object's own mirror little better than that of a
    // ring's peak near the left edge, which explains far less.
    {"column_centre_noisy_wide_8_bit", 686, 91, 8, "251.5", "-noise-peak 0.0485 -seed 239",
     false},
};

void PrintTo(const axis_case& c, std::ostream* os) { *os << c.name; }

class AxisTest : public ::testing::TestWithParam<axis_case> {};

TEST_P(AxisTest, NamesTheTrueAxisInEveryGeometryAndType) {
  const axis_case& c = GetParam();
  const image im = project(c.cols, c.rows, c.depth, c.centre, c.extra);
  ASSERT_FALSE(im.samples.empty()) << "project_rings failed";
  expect_axis(im, std::atof(c.centre), c.sure);
}

INSTANTIATE_TEST_SUITE_P(Table, AxisTest, ::testing::ValuesIn(axis_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A seeded sample of the cases bench/axis_accuracy.sh scores, half on
// boundaries and half on column centres, with Gaussian or Poisson noise:
// every one must come out right.
TEST(AxisSample, SeededImagesOnBoundariesAndColumnCentres) {
  std::mt19937 pick(20240607);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(pick);
  };
  for (int i = 0; i < 24; ++i) {
    const int cols = static_cast<int>(uniform(40, 600));
    const int rows = static_cast<int>(uniform(0.2, 1.0) * cols) + 8;
    const bool on_centre = i % 2 == 1;
    const int margin = cols / 4;
    const int at = static_cast<int>(uniform(margin, cols - margin - 1));
    const double truth = on_centre ? at + 0.5 : at;
    char centre[32];
    std::snprintf(centre, sizeof centre, "%g", truth);
    std::string noise = i % 3 == 0 ? " -counts " + std::to_string(static_cast<int>(uniform(300, 3000)))
                                   : " -noise-peak " + std::to_string(uniform(0.0, 0.02));
    const std::string extra = "-seed " + std::to_string(i + 1) + noise;
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows) + " -centre " + centre +
                 " " + extra);
    const image im = project(cols, rows, 16, centre, extra);
    ASSERT_FALSE(im.samples.empty()) << "project_rings failed";
    const axis_finding f = find(im);
    EXPECT_EQ(f.axis, truth) << describe(f);
    const axis_finding scaled = find_in(as<double>(im, 1.0 / 65535.0), im.cols, im.rows);
    EXPECT_EQ(scaled.axis, truth) << "floats: " << describe(scaled);
  }
}

// Images with no usable mirror, each made from a rule sample(row, column).
struct refusal_case {
  const char* name;
  int cols;
  int rows;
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
// Whole samples of a ramp too shallow to step every column: the rounding
// pattern repeats, and is mirror-symmetric about many places.
std::uint32_t shallow_ramp(int, int c) {
  return static_cast<std::uint32_t>(std::nearbyint(0.37 * c));
}

const refusal_case refusal_cases[] = {
    {"no_rows", 10, 0, grey, "empty"},
    {"no_columns", 0, 4, grey, "empty"},
    {"single_column", 1, 6, grey, "single column"},
    {"too_narrow", 7, 6, ramp, "columns"},
    {"flat_grey", 20, 6, grey, "flat"},
    {"flat_black", 20, 6, zero, "flat"},
    {"changes_only_down", 20, 6, rows_differ, "width"},
    {"ramp", 40, 6, ramp, "gradient"},
    {"noisy_ramp", 64, 16, noisy_ramp, "no mirror"},
    {"shallow_ramp_rounded", 90, 6, shallow_ramp, "no mirror"},
    {"bright_edge_column", 40, 10, left_edge_bright, "no mirror"},
    {"step_edge", 40, 10, step, "no mirror"},
    {"noise", 64, 32, hashed, "no mirror"},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<refusal_case> {};

// In integer samples, as whole-number floats and as floats that are not
// whole numbers (scaled by 0.37, which a flat image or a ramp stays, within
// single precision's rounding): the same refusal.
TEST_P(RefusalTest, SaysWhyInEveryType) {
  const refusal_case& c = GetParam();
  image im;
  im.cols = c.cols;
  im.rows = c.rows;
  for (int r = 0; r < c.rows; ++r)
    for (int col = 0; col < c.cols; ++col) im.samples.push_back(c.sample(r, col));
  const axis_finding f = find(im);
  EXPECT_FALSE(f.found) << describe(f);
  EXPECT_NE(f.why.find(c.reason), std::string::npos) << describe(f);
  EXPECT_EQ(f.why.find('\n'), std::string::npos) << "one line: " << f.why;
  expect_same(find_in(as<double>(im, 1.0), im.cols, im.rows), f);
  for (const axis_finding& scaled : {find_in(as<float>(im, 0.37), im.cols, im.rows),
                                     find_in(as<double>(im, 0.37), im.cols, im.rows)}) {
    EXPECT_FALSE(scaled.found) << "floats: " << describe(scaled);
    EXPECT_NE(scaled.why.find(c.reason), std::string::npos) << "floats: " << describe(scaled);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloatValues, ThatAreNotFiniteAreRefused) {
  const image im = project(64, 16, 16, "30", "");
  ASSERT_FALSE(im.samples.empty());
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -1e300}) {
    std::vector<double> values = as<double>(im, 1.0);
    values[5 * 64 + 40] = bad;
    const axis_finding f = find_in(values, im.cols, im.rows);
    EXPECT_FALSE(f.found) << bad;
    EXPECT_NE(f.why.find("infinite, not a number, or too large"), std::string::npos) << f.why;
  }
}

TEST(FloatValues, NoiseWithoutRoundingAndNegativeValues) {
  // The object in values of a few units about zero, continuous Gaussian
  // noise on top, as a background-subtracted image would be.
  std::mt19937_64 bits(5);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (const char* centre : {"70", "70.5"}) {
    SCOPED_TRACE(centre);
    const image im = project(180, 40, 16, centre, "");
    std::vector<float> values(im.samples.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(static_cast<double>(im.samples[i]) / 20000.0 - 0.5 + noise(bits));
    const axis_finding f = find_in(values, im.cols, im.rows);
    ASSERT_TRUE(f.found) << describe(f);
    EXPECT_EQ(f.axis, std::atof(centre)) << describe(f);
    EXPECT_FALSE(f.doubtful) << describe(f);

    std::vector<float> only_noise(values.size());
    for (float& v : only_noise) v = static_cast<float>(noise(bits));
    const axis_finding refused = find_in(only_noise, im.cols, im.rows);
    EXPECT_FALSE(refused.found) << describe(refused);
    EXPECT_NE(refused.why.find("no mirror"), std::string::npos) << refused.why;
  }
}

// An image of 32-bit samples from a 16-bit one, times scale (rounded).
image scaled_up(const image& in, double scale) {
  image out = in;
  for (std::uint32_t& s : out.samples)
    s = static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(s) * scale));
  return out;
}

class rows_of_memory : public row_source {
 public:
  explicit rows_of_memory(const image& im) : im_(im) {}
  int next_rows(int top, int count, rows_in* block, fault*) override {
    block->data = im_.samples.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(im_.cols);
    block->type = sample_type::u32;
    block->stride = im_.cols * 4;
    return std::min(count, 7);  // a few rows at a time
  }

 private:
  const image& im_;
};

class rows_kept : public row_sink {
 public:
  explicit rows_kept(const image& im)
      : cols_(im.cols), rows_(static_cast<std::size_t>(im.cols) * static_cast<std::size_t>(im.rows)) {}
  sample_type out_type() const override { return sample_type::f32; }
  int place_rows(int top, int count, rows_out* where) override {
    where->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    where->stride = cols_ * 4;
    return count;
  }
  fault rows_done(int, int) override { return fault{}; }

 private:
  int cols_;
  std::vector<float> rows_;
};

// Samples past 2^24 (where single precision stops holding every integer)
// and past 2^31 (where 32-bit partial sums of two rows overflow): the true
// axis, and the same finding from find_axis, the engine's image in memory
// and its streamed rows.
TEST(LargeSamples, NeitherWrapNorDifferBetweenPaths) {
  struct large_case {
    const char* name;
    int cols, rows;
    const char* centre;
    const char* extra;
    double scale;
  };
  const large_case cases[] = {
      {"past_2_to_24", 300, 60, "121", "-noise-peak 0.01 -seed 3", 400.0},
      {"past_2_to_31_column_centre", 300, 60, "160.5", "-noise-peak 0.01 -seed 4", 60000.0},
      {"peak_3e9_512_by_200", 512, 200, "200", "-seed 5 -noise-peak 0.005", 3e9 / 58982.0},
  };
  for (const large_case& c : cases) {
    SCOPED_TRACE(c.name);
    const image small = project(c.cols, c.rows, 16, c.centre, c.extra);
    ASSERT_FALSE(small.samples.empty());
    const image im = scaled_up(small, c.scale);
    const double truth = std::atof(c.centre);
    const axis_finding f = find(im);
    ASSERT_TRUE(f.found) << describe(f);
    EXPECT_EQ(f.axis, truth) << describe(f);
    EXPECT_GT(*std::max_element(im.samples.begin(), im.samples.end()), 1u << 24);

    engine e;
    settings s;
    s.axis_auto = true;
    std::vector<float> out(im.samples.size());
    const result whole = e.invert(
        s, image_in{im.samples.data(), sample_type::u32, im.cols, im.rows, 0},
        image_out{out.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(whole.error) << whole.error.message;
    expect_same(whole.finding, f);
    rows_of_memory source(im);
    rows_kept sink(im);
    const result streamed = e.invert(s, im.cols, im.rows, source, sink);
    ASSERT_FALSE(streamed.error) << streamed.error.message;
    expect_same(streamed.finding, f);
  }
}

}  // namespace
}  // namespace korvind
