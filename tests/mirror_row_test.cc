// find_mirror_row, the horizontal mirror line: on photo-electron images made
// here (rings about a centre on row and column boundaries or centres, with
// Poisson counts), where it and find_axis must both name the true centre;
// on the transpose of project_rings' images, where it must give exactly what
// find_axis gives on the image; and on images without a mirror line.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "axis/find_axis.h"
#include "korvind/korvind.h"
#include "tests/support/axis_finding_checks.h"
#include "tests/support/command_output.h"
#include "tests/support/pgm_fixture.h"

namespace korvind {
namespace {

// Counts from a seeded generator, the same with every standard library:
// Knuth's product of uniforms for small means, Box-Muller's normal
// approximation (rounded, at least 0) for means of 30 and more.
struct counter {
  std::mt19937_64 bits;
  double uniform() { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1.0p-53; }
  double poisson(double mean) {
    if (mean < 30.0) {
      const double limit = std::exp(-mean);
      double k = 0.0, product = uniform();
      while (product > limit) {
        k += 1.0;
        product *= uniform();
      }
      return k;
    }
    const double normal = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    return std::max(0.0, std::nearbyint(mean + std::sqrt(mean) * normal));
  }
};

struct picture {
  int cols = 0;
  int rows = 0;
  std::vector<std::uint16_t> counts;
};

// A photo-electron image about (x0, y0), edge coordinates: a central blob
// and two rings, the inner one brighter along the vertical (1 + 2 P2), the
// outer one across it (1 - P2 / 2), sized to the smaller side; mean counts
// peak at the brightest, plus background; symmetric both ways.
picture photo_electrons(int cols, int rows, double x0, double y0, double peak,
                        double background, std::uint64_t seed) {
  const double size = 0.5 * std::min(cols, rows);
  struct ring {
    double radius, width, height, beta;
  };
  const ring rings[] = {{0.0, 0.08 * size, 0.5, 0.0},
                        {0.45 * size, std::max(0.7, 0.03 * size), 1.0, 2.0},
                        {0.8 * size, std::max(1.0, 0.05 * size), 0.6, -0.5}};
  auto intensity = [&](double dx, double dy) {
    const double rho = std::hypot(dx, dy);
    const double cosine = rho > 0.0 ? dy / rho : 0.0;
    const double p2 = 1.5 * cosine * cosine - 0.5;
    double sum = 0.0;
    for (const ring& g : rings) {
      const double t = (rho - g.radius) / g.width;
      sum += g.height * std::exp(-0.5 * t * t) * (1.0 + g.beta * p2);
    }
    return sum;
  };
  double brightest = 0.0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) brightest = std::max(brightest, intensity(c + 0.5 - x0, r + 0.5 - y0));
  counter draw;
  draw.bits.seed(seed);
  picture p;
  p.cols = cols;
  p.rows = rows;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double mean = peak * intensity(c + 0.5 - x0, r + 0.5 - y0) / brightest + background;
      p.counts.push_back(static_cast<std::uint16_t>(std::min(65535.0, draw.poisson(mean))));
    }
  return p;
}

template <typename T>
std::vector<T> as(const std::vector<std::uint16_t>& counts, double scale) {
  std::vector<T> out(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i)
    out[i] = static_cast<T>(static_cast<double>(counts[i]) * scale);
  return out;
}

struct both {
  axis_finding column;
  axis_finding row;
};

both find_both(const void* data, sample_type type, int cols, int rows) {
  const image_in in{data, type, cols, rows, 0};
  return both{find_axis(in), find_mirror_row(in)};
}

// Both finders name (x0, y0); whole counts held as doubles give exactly
// what the 16-bit counts give, and counts scaled into floats that are not
// whole numbers give the same centre.
void expect_centre(const picture& p, double x0, double y0) {
  const both counted = find_both(p.counts.data(), sample_type::u16, p.cols, p.rows);
  ASSERT_TRUE(counted.column.found) << describe(counted.column);
  ASSERT_TRUE(counted.row.found) << describe(counted.row);
  EXPECT_EQ(counted.column.axis, x0) << describe(counted.column);
  EXPECT_EQ(counted.row.axis, y0) << describe(counted.row);
  EXPECT_NEAR(counted.row.centre, y0, 0.25) << describe(counted.row);

  const std::vector<double> whole = as<double>(p.counts, 1.0);
  const both same = find_both(whole.data(), sample_type::f64, p.cols, p.rows);
  {
    SCOPED_TRACE("whole counts as doubles");
    expect_same_numbers(same.column, counted.column);
    expect_same_numbers(same.row, counted.row);
    EXPECT_EQ(same.row.why, counted.row.why);
  }
  const std::vector<float> scaled = as<float>(p.counts, 1.0 / 3.7);
  const both floats = find_both(scaled.data(), sample_type::f32, p.cols, p.rows);
  EXPECT_EQ(floats.column.axis, x0) << "floats: " << describe(floats.column);
  EXPECT_EQ(floats.row.axis, y0) << "floats: " << describe(floats.row);
}

struct centre_case {
  const char* name;
  int cols;
  int rows;
  double x0;
  double y0;
  double peak;        // mean counts at the brightest
  double background;  // mean counts everywhere
};

const centre_case centre_cases[] = {
    {"on_boundaries", 100, 100, 50.0, 50.0, 500.0, 0.0},
    {"on_centres", 121, 97, 60.5, 48.5, 500.0, 0.0},
    {"row_centre_column_boundary", 140, 90, 66.0, 47.5, 200.0, 1.0},
    {"row_boundary_column_centre", 90, 140, 40.5, 73.0, 200.0, 1.0},
    {"off_middle_cut_by_the_frame", 200, 150, 80.0, 90.5, 300.0, 0.5},
    {"few_counts", 160, 160, 79.5, 80.0, 30.0, 0.2},
    {"wide_and_short", 400, 60, 210.5, 29.0, 1000.0, 2.0},
    {"small", 24, 20, 12.5, 10.0, 2000.0, 0.0},
    // The object lies within one of the row finder's eight bands of
    // columns, or of the column finder's bands of rows: the empty bands say
    // nothing about it.
    {"compact_in_a_wide_frame", 1600, 100, 300.5, 51.0, 400.0, 0.0},
    {"compact_in_a_tall_frame", 100, 1600, 49.0, 300.5, 400.0, 0.0},
};

void PrintTo(const centre_case& c, std::ostream* os) { *os << c.name; }

class PhotoElectronTest : public ::testing::TestWithParam<centre_case> {};

TEST_P(PhotoElectronTest, BothFindersNameTheCentre) {
  const centre_case& c = GetParam();
  expect_centre(photo_electrons(c.cols, c.rows, c.x0, c.y0, c.peak, c.background, 11), c.x0,
                c.y0);
}

INSTANTIATE_TEST_SUITE_P(Table, PhotoElectronTest, ::testing::ValuesIn(centre_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A seeded sample: centres on boundaries and on line centres both ways,
// anywhere in the middle half, sizes from 32 to 256, counts from 50 to 5000.
TEST(PhotoElectronSample, EveryCentreIsNamed) {
  std::mt19937 pick(7);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(pick);
  };
  for (int i = 0; i < 32; ++i) {
    const int cols = static_cast<int>(uniform(32, 256));
    const int rows = static_cast<int>(uniform(32, 256));
    const double x0 = std::floor(uniform(0.35, 0.65) * cols) + (i % 2 == 0 ? 0.0 : 0.5);
    const double y0 = std::floor(uniform(0.35, 0.65) * rows) + (i / 2 % 2 == 0 ? 0.0 : 0.5);
    const double peak = std::exp(uniform(std::log(50.0), std::log(5000.0)));
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows) + " at " +
                 std::to_string(x0) + ", " + std::to_string(y0) + ", peak " + std::to_string(peak));
    expect_centre(photo_electrons(cols, rows, x0, y0, peak, 0.5, 100 + static_cast<std::uint64_t>(i)),
                  x0, y0);
  }
}

// The row finder on the transpose of an image is the column finder on the
// image, number for number (its bands of columns are the column finder's
// bands of rows): project_rings' images, integer and float, found or not.
TEST(MirrorRow, OnTheTransposeIsFindAxisOnTheImage) {
  const char* options[] = {
      "-cols 150 -rows 40 -centre 61",
      "-cols 77 -rows 30 -centre 40.5 -noise-peak 0.03 -seed 2",
      "-cols 300 -rows 64 -centre 120 -gradient 9000 -feature 250,20,3,0.9 -counts 400 -seed 3",
      "-cols 64 -rows 9 -centre 30 -noise-peak 0.2 -seed 4",
  };
  for (const char* o : options) {
    SCOPED_TRACE(o);
    int status = 0;
    const std::string pgm = command_output(std::string(PROJECT_RINGS_BINARY) + " " + o, &status);
    ASSERT_EQ(status, 0);
    int cols = 0, rows = 0;
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d", &cols, &rows), 2);
    const std::vector<std::uint32_t> samples = pgm_samples(pgm, cols, rows, 65535);
    ASSERT_FALSE(samples.empty());
    std::vector<std::uint32_t> turned(samples.size());
    std::vector<double> values(samples.size()), turned_values(samples.size());
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const std::uint32_t s = samples[static_cast<std::size_t>(r * cols + c)];
        turned[static_cast<std::size_t>(c * rows + r)] = s;
        values[static_cast<std::size_t>(r * cols + c)] = s / 7.0;
        turned_values[static_cast<std::size_t>(c * rows + r)] = s / 7.0;
      }
    expect_same_numbers(find_mirror_row(image_in{turned.data(), sample_type::u32, rows, cols, 0}),
                find_axis(image_in{samples.data(), sample_type::u32, cols, rows, 0}));
    expect_same_numbers(find_mirror_row(image_in{turned_values.data(), sample_type::f64, rows, cols, 0}),
                find_axis(image_in{values.data(), sample_type::f64, cols, rows, 0}));
  }
}

TEST(MirrorRow, ReadsEveryRowInPlaceAtAnyStride) {
  // Taller than the column finder reads, the mirror low down: found from
  // every row, and rows padded to a longer stride give the same finding.
  const picture p = photo_electrons(48, 3000, 24.0, 2600.5, 800.0, 0.0, 3);
  const axis_finding packed = find_mirror_row(image_in{p.counts.data(), sample_type::u16, 48, 3000, 0});
  EXPECT_EQ(packed.axis, 2600.5) << describe(packed);
  std::vector<std::uint16_t> padded(static_cast<std::size_t>(53) * 3000, 65535);
  for (int r = 0; r < 3000; ++r)
    for (int c = 0; c < 48; ++c)
      padded[static_cast<std::size_t>(r * 53 + c)] = p.counts[static_cast<std::size_t>(r * 48 + c)];
  const axis_finding strided = find_mirror_row(image_in{padded.data(), sample_type::u16, 48, 3000, 53 * 2});
  expect_same_numbers(strided, packed);
  EXPECT_EQ(strided.why, packed.why);
}

struct row_refusal {
  const char* name;
  int cols;
  int rows;
  std::uint32_t (*sample)(int r, int c);
  const char* reason;
};

std::uint32_t grey(int, int) { return 40; }
std::uint32_t columns_differ(int, int c) { return static_cast<std::uint32_t>(7 * c); }
std::uint32_t ramp_down(int r, int c) { return static_cast<std::uint32_t>(5 * r + c % 3); }
std::uint32_t hashed(int r, int c) {
  std::uint32_t h = static_cast<std::uint32_t>(r) * 2654435761u ^
                    static_cast<std::uint32_t>(c) * 2246822519u;
  h ^= h >> 15;
  h *= 2654435761u;
  return (h >> 16) & 0xffffu;
}

const row_refusal row_refusals[] = {
    {"single_row", 30, 1, grey, "single row"},
    {"too_short", 30, 7, grey, "only 7 rows"},
    {"flat", 30, 20, grey, "flat"},
    {"same_in_every_row", 30, 20, columns_differ, "height"},
    {"ramp_down", 30, 20, ramp_down, "gradient"},
    {"noise", 32, 64, hashed, "no mirror"},
};

void PrintTo(const row_refusal& c, std::ostream* os) { *os << c.name; }

class RowRefusalTest : public ::testing::TestWithParam<row_refusal> {};

TEST_P(RowRefusalTest, SaysWhyInIntegersAndFloats) {
  const row_refusal& c = GetParam();
  std::vector<std::uint32_t> samples;
  std::vector<float> values;
  for (int r = 0; r < c.rows; ++r)
    for (int col = 0; col < c.cols; ++col) {
      samples.push_back(c.sample(r, col));
      values.push_back(static_cast<float>(c.sample(r, col) * 0.37));
    }
  for (const axis_finding& f :
       {find_mirror_row(image_in{samples.data(), sample_type::u32, c.cols, c.rows, 0}),
        find_mirror_row(image_in{values.data(), sample_type::f32, c.cols, c.rows, 0})}) {
    EXPECT_FALSE(f.found) << describe(f);
    EXPECT_NE(f.why.find(c.reason), std::string::npos) << describe(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RowRefusalTest, ::testing::ValuesIn(row_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvind
