// Runs the built korvind on small images made here and checks status, the
// output image and the messages.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

using samples = std::vector<std::uint32_t>;

struct image_case {
  const char* name;
  std::vector<std::string> args;
  int cols;
  unsigned maxval;
  samples in;  // one row
  samples out;
};

// Worked by hand from the peeling, the weighting 0.03926991 and truncation.
const image_case image_cases[] = {
    {"four_columns_default_axis", {}, 4, 65535, {100, 100, 100, 100}, {1924, 561, 561, 1924}},
    {"left_only_leaves_right_as_is", {"-left"}, 4, 65535, {100, 100, 100, 100},
     {1924, 561, 100, 100}},
    {"right_only_leaves_left_as_is", {"-right"}, 4, 65535, {100, 100, 100, 100},
     {100, 100, 561, 1924}},
    {"two_columns", {}, 2, 65535, {100, 100}, {2940, 2940}},
    {"odd_width_middle_column_is_right", {}, 5, 65535, {100, 100, 100, 100, 100},
     {1924, 561, 579, 751, 1535}},
    {"axis_at_width_inverts_one_half", {"-axis", "4"}, 4, 65535, {100, 100, 100, 100},
     {1314, 631, 422, 394}},
    {"one_column_is_the_right_half", {}, 1, 65535, {100}, {2940}},
    {"zero_factor_gives_zeros", {"-factor", "0"}, 4, 65535, {100, 100, 100, 100}, {0, 0, 0, 0}},
    {"zero_pixsize_gives_zeros", {"-pixsize", "0"}, 2, 65535, {100, 100}, {0, 0}},
    {"negative_factor_gives_zeros", {"-factor", "-1"}, 2, 65535, {100, 100}, {0, 0}},
    {"both_negative_as_both_positive", {"-factor", "-1", "-pixsize", "-0.1"}, 2, 65535,
     {100, 100}, {2940, 2940}},
    // Each half 100, 0, 100 from its outer edge: the middle ring comes out
    // negative; the default sets it to 0 before the inner ring is solved,
    // -linear keeps it, and only the PGM sample of a negative value is 0.
    {"middle_ring_clipped_by_default", {}, 6, 65535, {100, 0, 100, 100, 0, 100},
     {1535, 666, 1129, 1129, 666, 1535}},
    {"linear_keeps_the_negative_ring", {"-linear"}, 6, 65535, {100, 0, 100, 100, 0, 100},
     {1535, 383, 2958, 2958, 383, 1535}},
    {"linear_left_only", {"-li", "-left"}, 6, 65535, {100, 0, 100, 100, 0, 100},
     {1535, 383, 2958, 100, 0, 100}},
    {"linear_right_only", {"-right", "-linear"}, 6, 65535, {100, 0, 100, 100, 0, 100},
     {100, 0, 100, 2958, 383, 1535}},
    {"linear_negative_value_is_sample_0", {"-linear", "-axis", "4"}, 4, 65535, {0, 0, 100, 0},
     {0, 481, 367, 0}},
};

void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

class ImageTest : public ::testing::TestWithParam<image_case> {};

TEST_P(ImageTest, GivesTheWorkedRow) {
  const image_case& c = GetParam();
  const run_result r = run_program(c.args, make_pgm(c.cols, 1, c.maxval, c.in));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pgm_samples(r.out, c.cols, 1, c.maxval), c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageTest, ::testing::ValuesIn(image_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Run, RowsKeepTheirOrderAndHalvesTheirSide) {
  // Distinct rows, each asymmetric: a swapped row or a mirrored half shows.
  const samples in = {100, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 100,  0, 0, 0, 100, 0, 0};
  const run_result r = run_program({}, make_pgm(6, 3, 65535, in));
  ASSERT_EQ(r.status, 0) << r.err;
  const samples out = pgm_samples(r.out, 6, 3, 65535);
  ASSERT_EQ(out.size(), 18u);
  // Row 0: only the outer left column is lit; row 1 the mirror of it.
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out[static_cast<size_t>(c)], out[static_cast<size_t>(11 - c)]);
  EXPECT_GT(out[0], 0u);
  EXPECT_EQ(out[5], 0u);
  // Row 2: the lit column is next to the axis on the right, so the left is
  // dark and the ring is innermost: nothing reaches the outer right column.
  for (int c = 12; c < 15; ++c) EXPECT_EQ(out[static_cast<size_t>(c)], 0u);
  EXPECT_GT(out[15], out[16]);
  EXPECT_EQ(out[17], 0u);
}

TEST(Run, ThreadCountDoesNotChangeTheBytes) {
  // Large enough for the pipeline to start threads, with a window boundary
  // and a short last task; 16-bit noise makes rings clip mid-peel.
  const int cols = 301, rows = 150;
  samples in(static_cast<size_t>(cols) * rows);
  std::uint32_t x = 12345;
  for (std::uint32_t& v : in) {
    x = x * 1103515245u + 12345u;
    v = (x >> 8) % 65536;
  }
  const std::string image = make_pgm(cols, rows, 65535, in);
  const run_result one = run_program({"-threads", "1", "-factor", "0.001"}, image);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(pgm_samples(one.out, cols, rows, 65535).size(), in.size());
  for (const char* threads : {"2", "3", "8"}) {
    SCOPED_TRACE(threads);
    const run_result r = run_program({"-threads", threads, "-factor", "0.001"}, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == one.out);
  }
}

TEST(Run, ZeroRowsGiveAHeaderOnly) {
  // However wide: an image without rows needs no tables.
  for (const char* header :
       {"P5\n7 0\n255\n", "P5\n1000000 0\n255\n", "P5\n2147483647 0\n255\n"}) {
    SCOPED_TRACE(header);
    const run_result r = run_program({}, header);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header);
  }
}

TEST(Run, PlainInputGivesRawOutput) {
  const run_result r = run_program({}, "P2\n# made by hand\n4 1\n65535\n100 100\n100 100\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pgm_samples(r.out, 4, 1, 65535), (samples{1924, 561, 561, 1924}));
}

TEST(Run, NamedFileAndStandardInputAgree) {
  const std::string image = make_pgm(9, 4, 65535, samples(36, 4000));
  const std::string path = write_temp_file("same.pgm", image);
  const run_result named = run_program({path}, "");
  const run_result piped = run_program({}, image);
  const run_result hyphen = run_program({"-"}, image);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, piped.out);
  EXPECT_EQ(named.out, hyphen.out);
  std::remove(path.c_str());
}

TEST(Run, SamplesAboveMaxvalAreSaturatedAndTold) {
  const run_result r = run_program({}, make_pgm(2, 1, 65535, {65535, 65535}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pgm_samples(r.out, 2, 1, 65535), (samples{65535, 65535}));
  EXPECT_NE(r.err.find("2 samples were above maxval"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("largest value 1927004"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-factor"), std::string::npos) << r.err;
}

TEST(Run, TruncatedInputKeepsTheCompleteRows) {
  std::string image = make_pgm(3, 3, 255, samples(9, 50));
  image.resize(image.size() - 2);  // row 3 has one sample of three
  const run_result r = run_program({}, image);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("row 3 of 3"), std::string::npos) << r.err;
  const run_result whole = run_program({}, make_pgm(3, 2, 255, samples(6, 50)));
  // Same two rows as a complete two-row image, under the three-row header.
  EXPECT_EQ(r.out.substr(r.out.find("255\n")), whole.out.substr(whole.out.find("255\n")));
}

TEST(Run, AxisOutsideTheImageWritesNothing) {
  for (const char* axis : {"5", "-1"}) {
    SCOPED_TRACE(axis);
    const run_result r = run_program({"-axis", axis}, make_pgm(4, 1, 255, samples(4, 1)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("axis " + std::string(axis) + " is outside the image"), std::string::npos)
        << r.err;
  }
}

TEST(Run, TablesBeyondMemoryAreOutOfMemory) {
  const run_result r = run_program({}, "P5\n150000 1\n255\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("korvind: out of memory"), std::string::npos) << r.err;
}

TEST(Run, FullDiskIsAFailure) {
  // One thread, and three on an image with several windows, where the write
  // fails while workers invert the next window.
  const struct {
    std::vector<std::string> args;
    int cols, rows;
  } cases[] = {{{}, 64, 64}, {{"-threads", "3"}, 300, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cols);
    const samples in(static_cast<size_t>(c.cols) * c.rows, 7);
    const run_result r = run_program(c.args, make_pgm(c.cols, c.rows, 255, in), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the output image"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace korvind
