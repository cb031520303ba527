// Runs the worked example small: project_rings writes the projection of a known
// object and its true radial profile, korvind inverts the image, and every
// column of the middle row must match the profile at that column's distance
// from the axis. Byte tests on tiny images can miss a mirrored half, a shifted
// axis or swapped sides; on a real shape each of them moves a narrow ring by
// pixels and the error jumps to tens of percent of the peak.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

// What a correct run achieves here is at most 2.4 % of the peak at any column
// and 0.7 % RMS, almost all of it from korvind's 1/4,1/2,1/4 smoothing of the
// narrow ring (3.2 px wide at 128 columns) and, at 8 bits, from quantisation.
// An axis one column off gives 9 % (centred) to 28 % (off centre) at the worst
// column; a mirrored half gives over 40 %.
constexpr double max_error_of_peak = 0.05;
constexpr double rms_error_of_peak = 0.015;

struct shape_case {
  const char* name;
  int cols;
  int axis;  // given to both programs; 0 means the default, cols / 2
  int depth;
  std::vector<std::string> scale_args;  // -pixsize / -factor, given to both
};

const shape_case shape_cases[] = {
    {"centred_axis", 128, 0, 16, {}},
    {"odd_width_right_half_wider", 129, 0, 16, {}},
    {"axis_left_of_centre", 128, 50, 16, {}},
    {"axis_right_of_centre", 128, 81, 16, {}},
    {"eight_bit", 128, 0, 8, {}},
    {"pixsize_and_factor", 128, 0, 16, {"-pixsize", "0.05", "-factor", "2.5"}},
};

void PrintTo(const shape_case& c, std::ostream* os) { *os << c.name; }

std::string temp_path(const std::string& name) {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/korvind_shape_" + std::to_string(::getpid()) +
         "_" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The "sample" column of the profile table, indexed by whole pixels from the axis.
std::vector<double> expected_samples(const std::string& table) {
  std::istringstream in(table);
  std::vector<double> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    double radius_px = 0, radius_mm = 0, value = 0, sample = 0;
    if (fields >> radius_px >> radius_mm >> value >> sample) out.push_back(sample);
  }
  return out;
}

class ShapeTest : public ::testing::TestWithParam<shape_case> {};

TEST_P(ShapeTest, MiddleRowMatchesTrueProfile) {
  const shape_case& c = GetParam();
  const int rows = 5;
  const int axis = c.axis == 0 ? c.cols / 2 : c.axis;
  const unsigned maxval = c.depth == 8 ? 255 : 65535;
  const std::string image = temp_path(std::string(c.name) + ".pgm");
  const std::string table = temp_path(std::string(c.name) + ".txt");

  std::string command = std::string(PROJECT_RINGS_BINARY) + " -cols " + std::to_string(c.cols) +
                        " -rows " + std::to_string(rows) + " -axis " + std::to_string(axis) +
                        " -depth " + std::to_string(c.depth) + " -table " + table;
  for (const std::string& a : c.scale_args) command += " " + a;
  command += " > " + image;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::vector<std::string> args = c.scale_args;
  if (c.axis != 0) {
    args.push_back("-axis");
    args.push_back(std::to_string(c.axis));
  }
  args.push_back(image);
  const run_result r = run_program(args, "");
  const std::vector<double> expected = expected_samples(read_file(table));
  std::remove(image.c_str());
  std::remove(table.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::uint32_t> out = pgm_samples(r.out, c.cols, rows, maxval);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(c.cols) * rows);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::max(axis, c.cols - axis)));

  double peak = 0.0;
  for (double e : expected) peak = std::max(peak, e);
  double worst = 0.0, squares = 0.0;
  int worst_col = 0;
  for (int col = 0; col < c.cols; ++col) {
    // Column col's line of sight lies at distance k + 0.5 from the axis.
    const int k = col < axis ? axis - 1 - col : col - axis;
    const double error = static_cast<double>(out[static_cast<std::size_t>(rows / 2 * c.cols + col)]) -
                         expected[static_cast<std::size_t>(k)];
    squares += error * error;
    if (std::fabs(error) > worst) {
      worst = std::fabs(error);
      worst_col = col;
    }
  }
  const double rms = std::sqrt(squares / c.cols);
  EXPECT_LE(worst, max_error_of_peak * peak)
      << "column " << worst_col << " (" << (worst_col < axis ? "left" : "right")
      << " half) is off by " << 100.0 * worst / peak << " % of the peak " << peak;
  EXPECT_LE(rms, rms_error_of_peak * peak) << "RMS error " << 100.0 * rms / peak << " % of peak";
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeTest, ::testing::ValuesIn(shape_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvind
