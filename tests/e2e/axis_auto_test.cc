// "-axis auto": the run finds the axis from the image and then writes exactly
// what "-axis N" writes for the boundary found; an image without a usable
// mirror ends the run with nothing written.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

using samples = std::vector<std::uint32_t>;

// An image from the example generator, with its options.
std::string projected(const std::string& options) {
  const std::string command = std::string(PROJECT_RINGS_BINARY) + " " + options;
  int status = 0;
  const std::string image = command_output(command, &status);
  EXPECT_EQ(status, 0) << command;
  return image;
}

struct auto_case {
  const char* name;
  const char* options;  // for project_rings
  int axis;             // the boundary the object is symmetric about
  std::vector<std::string> args = {};  // for korvind, beside the axis
  // How far the axis found may lie from it: a bright spot on one side pulls
  // the centre found by a third of a column, to the column centre beside.
  double within = 0.0;
};

const auto_case auto_cases[] = {
    {"centred", "-cols 256 -rows 64", 128},
    {"far_left", "-cols 256 -rows 64 -centre 70", 70},
    {"far_right", "-cols 300 -rows 50 -centre 221 -depth 8", 221},
    {"odd_width", "-cols 255 -rows 40 -centre 131", 131},
    {"noise_background_and_gradient",
     "-cols 200 -rows 80 -centre 93 -noise-peak 0.03 -seed 5 -background 900 -gradient 3000", 93},
    {"spot_on_one_side", "-cols 180 -rows 60 -centre 88 -feature 150,20,3,5000", 88, {}, 0.5},
    {"linear_on_noise", "-cols 200 -rows 80 -centre 93 -noise-peak 0.03 -seed 5", 93,
     {"-linear"}},
};

void PrintTo(const auto_case& c, std::ostream* os) { *os << c.name; }

class AxisAuto : public ::testing::TestWithParam<auto_case> {};

TEST_P(AxisAuto, WritesWhatTheAxisFoundWrites) {
  const auto_case& c = GetParam();
  const std::string image = projected(c.options);
  std::vector<std::string> auto_args = {"-axis", "auto", "-verbose"};
  std::vector<std::string> given_args = {"-axis", std::to_string(c.axis)};
  auto_args.insert(auto_args.end(), c.args.begin(), c.args.end());
  given_args.insert(given_args.end(), c.args.begin(), c.args.end());
  const run_result found = run_program(auto_args, image);
  EXPECT_EQ(found.status, 0) << found.err;
  const std::size_t at = found.err.find("  axis = ");
  ASSERT_NE(at, std::string::npos) << found.err;
  const double axis = std::atof(found.err.c_str() + at + 9);
  EXPECT_LE(std::fabs(axis - c.axis), c.within) << found.err;
  char text[32];
  std::snprintf(text, sizeof text, axis == std::floor(axis) ? "%.0f" : "%.1f", axis);
  given_args[1] = text;
  const run_result given = run_program(given_args, image);
  EXPECT_NE(found.err.find("  axis found from the image: centre at column "), std::string::npos)
      << found.err;
  EXPECT_TRUE(found.out == given.out);
}

INSTANTIATE_TEST_SUITE_P(Table, AxisAuto, ::testing::ValuesIn(auto_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AxisAuto, WorkedExampleGivesTheAxisItWasMadeWith) {
  const std::string path = std::string(SOURCE_DIR) + "/examples/rings.pgm";
  const run_result r = run_program({"-axis", "auto", "-verbose", path}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  axis = 128, "), std::string::npos) << r.err;
  EXPECT_TRUE(r.out == run_program({"-axis", "128", path}, "").out);
}

TEST(AxisAutoWord, AnyLetterCaseOtherWordsAreUsageErrors) {
  const std::string image = projected("-cols 64 -rows 8");
  const run_result lower = run_program({"-axis", "auto"}, image);
  ASSERT_EQ(lower.status, 0) << lower.err;
  for (const char* word : {"AUTO", "Auto"}) {
    const run_result r = run_program({"-axis", word}, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == lower.out) << word;
  }
  for (const char* word : {"autox", "automatic", "middle"}) {
    const run_result r = run_program({"-axis", word}, image);
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err.rfind(std::string("korvind: '-axis' needs a whole number, N.5 or 'auto', not '") +
                              word + "'\nusage: korvind",
                          0),
              0u)
        << word << ": " << r.err;
  }
  // The last -axis given counts.
  const run_result numbered = run_program({"-axis", "auto", "-axis", "20"}, image);
  EXPECT_TRUE(numbered.out == run_program({"-axis", "20"}, image).out);
}

TEST(AxisAutoNote, DoubtIsToldEvenWithoutVerbose) {
  // Each half projected to its own edge: off centre, no longer one mirror.
  const std::string halves = projected("-cols 128 -rows 20 -axis 40 -factor 0.1");
  const run_result doubtful = run_program({"-axis", "auto", "-factor", "0.1"}, halves);
  EXPECT_EQ(doubtful.status, 0) << doubtful.err;
  EXPECT_NE(doubtful.err.find(" found from the image is doubtful (confidence "), std::string::npos)
      << doubtful.err;
  EXPECT_NE(doubtful.err.find("; give -axis N or N.5 if it is wrong\n"), std::string::npos);

  const run_result clear = run_program({"-axis", "auto"}, projected("-cols 128 -rows 20"));
  EXPECT_EQ(clear.err, "");
}

TEST(AxisAuto, AnObjectCentredOnAColumnGetsThatColumnsCentre) {
  // Centred on column 60: the axis through its centre, said as 60.5, and
  // nothing to warn about.
  const std::string between = projected("-cols 128 -rows 20 -centre 60.5");
  const run_result quiet = run_program({"-axis", "auto"}, between);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const run_result report = run_program({"-axis", "auto", "-verbose"}, between);
  EXPECT_NE(report.err.find("  axis = 60.5, "), std::string::npos) << report.err;
  EXPECT_TRUE(quiet.out == run_program({"-axis", "60.5"}, between).out);
}

struct refusal_case {
  const char* name;
  std::string image;
  const char* reason;  // a fragment of the message
};

samples ramp(int cols, int rows) {
  samples s;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) s.push_back(static_cast<std::uint32_t>(c * c * 3));
  return s;
}

const refusal_case refusal_cases[] = {
    {"flat", make_pgm(40, 5, 255, samples(200, 17)), "flat"},
    {"empty", "P5\n40 0\n255\n", ""},
    {"single_column", make_pgm(1, 5, 255, samples(5, 9)), ""},
    {"far_too_asymmetric", make_pgm(60, 4, 65535, ramp(60, 4)), ""},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class AxisAutoRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(AxisAutoRefusal, EndsWithNothingWritten) {
  const refusal_case& c = GetParam();
  const run_result r = run_program({"-axis", "auto"}, c.image);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("korvind: cannot find the axis: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; give it with -axis N\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, AxisAutoRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AxisAutoRows, RowsReadAheadAreInvertedOnceAndInOrder) {
  // More rows than are read ahead to find the axis, with threads: the rows
  // read ahead and those read after must come out as with -axis N.
  const std::string image = projected("-cols 48 -rows 2600 -centre 21 -noise 40 -seed 2");
  const run_result found = run_program({"-axis", "auto", "-threads", "2"}, image);
  const run_result given = run_program({"-axis", "21", "-threads", "2"}, image);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(found.out == given.out);
}

TEST(AxisAutoRows, ShortInputKeepsTheRowsReadAhead) {
  std::string image = projected("-cols 64 -rows 30 -centre 30");
  image.resize(image.size() - 100);  // the last row is cut short
  const run_result found = run_program({"-axis", "auto"}, image);
  const run_result given = run_program({"-axis", "30"}, image);
  EXPECT_EQ(found.status, 1);
  EXPECT_EQ(found.err, "korvind: row 30 of 30: input ends before the end of the row\n");
  EXPECT_TRUE(found.out == given.out);
}

TEST(AxisAutoStream, FoundOnTheFirstImageOfEachWidth) {
  // Frames of one camera with noise: the axis found on frame 1 serves every
  // frame of its width, even one whose own noise would tell another story;
  // a frame of another width gets its own.
  const std::string a1 = projected("-cols 120 -rows 30 -centre 50 -noise-peak 0.02 -seed 1");
  const std::string a2 = projected("-cols 120 -rows 30 -centre 50 -noise-peak 0.02 -seed 2");
  const std::string b = projected("-cols 90 -rows 20 -centre 41");
  const run_result r = run_program({"-all", "-axis", "auto", "-verbose"}, a1 + a2 + b + a2);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const auto& [image, axis] : {std::pair{a1, "50"}, {a2, "50"}, {b, "41"}, {a2, "50"}})
    expected += run_program({"-axis", axis}, image).out;
  EXPECT_TRUE(r.out == expected);
  EXPECT_NE(r.err.find("axis found from image 1: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("axis found from image 3: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvind
