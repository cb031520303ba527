// Streams of images through "-all": every image comes out as a run on it
// alone would write it, in order; a fault names its image, and the images
// before it are out first.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

using samples = std::vector<std::uint32_t>;
using namespace std::string_literals;

// Three unlike images: 16-bit odd width, 8-bit, and a plain one.
const std::string image_a = make_pgm(7, 3, 65535, random_samples(21, 65535, 1));
const std::string image_b = make_pgm(4, 2, 255, random_samples(8, 255, 2));
const std::string image_c = "P2\n# plain\n5 1\n1000\n1 20 300 20 1\n";

// What a run of the image alone writes.
std::string alone(const std::string& image, const std::vector<std::string>& args = {}) {
  const run_result r = run_program(args, image);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Stream, EveryImageAsARunOnItAlone) {
  // Plain directly after raw, whitespace between images and after the last.
  const std::string stream = image_a + image_b + "\n\n" + image_c + image_a + " \n";
  const run_result r = run_program({"-all"}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == alone(image_a) + alone(image_b) + alone(image_c) + alone(image_a));
}

TEST(Stream, WithoutAllOnlyTheFirstImage) {
  const run_result r = run_program({}, image_a + image_b);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == alone(image_a));
}

TEST(Stream, OptionsApplyToEveryImage) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-axis", "3"}, {"-linear"}, {"-linear", "-left", "-axis", "2"}};
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options[0] + " " + options.back());
    std::vector<std::string> args = {"-all"};
    args.insert(args.end(), options.begin(), options.end());
    const run_result r = run_program(args, image_a + image_b + image_a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == alone(image_a, options) + alone(image_b, options) +
                             alone(image_a, options));
  }
}

TEST(Stream, ThreadsAndWindowsDoNotChangeTheBytes) {
  // Images large enough for workers and several windows, widths changing.
  const std::string big = make_pgm(300, 150, 65535, random_samples(300 * 150, 65535, 3));
  const std::string wide = make_pgm(410, 70, 65535, random_samples(410 * 70, 65535, 4));
  const std::string stream = big + wide + big + big;
  const run_result one = run_program({"-all", "-threads", "1", "-factor", "0.001"}, stream);
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> single = {"-factor", "0.001"};
  EXPECT_TRUE(one.out == alone(big, single) + alone(wide, single) + alone(big, single) +
                             alone(big, single));
  for (const char* threads : {"2", "3"}) {
    SCOPED_TRACE(threads);
    const run_result r = run_program({"-all", "-threads", threads, "-factor", "0.001"}, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == one.out);
  }
}

struct fault_case {
  const char* name;
  std::vector<std::string> args;
  std::string stream;
  std::string out;      // what must be on standard output
  const char* message;  // the whole of standard error
};

std::string truncated(const std::string& image, std::size_t missing) {
  return image.substr(0, image.size() - missing);
}

const fault_case fault_cases[] = {
    {"trailing_bytes_are_no_header", {"-all"}, image_a + image_b + "\x1a",
     alone(image_a) + alone(image_b),
     "korvind: image 3: bad PGM header: not a PGM image; only P2 and P5 graymaps are read\n"},
    {"header_cut_short", {"-all"}, image_a + "P5 4", alone(image_a),
     "korvind: image 2: bad PGM header: input ends before the height\n"},
    {"comment_is_no_header", {"-all"}, image_b + "# end\n", alone(image_b),
     "korvind: image 2: bad PGM header: not a PGM image; only P2 and P5 graymaps are read\n"},
    // Image 2's last row lacks a byte: its first row is out, under its header.
    {"row_cut_short", {"-all"}, image_a + truncated(image_b, 1),
     alone(image_a) + "P5\n4 2\n255\n" + alone(make_pgm(4, 1, 255, random_samples(8, 255, 2))).substr(11),
     "korvind: image 2, row 2 of 2: input ends before the end of the row\n"},
    {"sample_above_maxval", {"-all"}, image_b + "P5 2 1 100\n\x01\xc8",
     alone(image_b) + "P5\n2 1\n100\n",
     "korvind: image 2, row 1 of 1: sample 200 in column 2 is above maxval 100\n"},
    // Nothing of image 2 is written when its axis is wrong.
    {"axis_outside_a_later_image", {"-all", "-axis", "6"}, image_a + image_b,
     alone(image_a, {"-axis", "6"}),
     "korvind: image 2: axis 6 is outside the image: it must lie between 0 and the width, 4\n"},
    {"empty_input", {"-all"}, "", "",
     "korvind: image 1: bad PGM header: empty input: no PGM image\n"},
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class StreamFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(StreamFault, NamesTheImageAfterTheImagesBeforeIt) {
  const fault_case& c = GetParam();
  const run_result r = run_program(c.args, c.stream);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.message);
  EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes, expected " << c.out.size();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamFault, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, FullOutputIsAFailure) {
  const std::string image = make_pgm(600, 40, 255, random_samples(600 * 40, 255, 5));
  const run_result r = run_program({"-all"}, image + image + image, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the output image: No space left on device"),
            std::string::npos)
      << r.err;
}

TEST(Stream, ReaderThatQuitsEndsTheRun) {
  // As for one image: SIGPIPE ends a filter quietly; ignored, the failed
  // write is reported and the run fails, never a success.
  const std::string image = make_pgm(600, 40, 255, random_samples(600 * 40, 255, 6));
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    run_options o;
    o.args = {"-all"};
    o.input = image + image + image + image;
    o.out = output_to::pipe;
    o.pipe_read_limit = 30000;  // the first image and part of the second
    o.ignore_sigpipe = ignored;
    const run_result r = run_program_with(o);
    EXPECT_EQ(r.status, ignored ? 1 : 128 + SIGPIPE);
    if (ignored)
      EXPECT_NE(r.err.find("cannot write the output image: Broken pipe"), std::string::npos)
          << r.err;
  }
}

TEST(Stream, ReportWhenTheHeaderChangesAndOneNoteAtTheEnd) {
  const std::string bright = make_pgm(2, 1, 255, {200, 200});  // saturates
  const std::string dim = make_pgm(2, 1, 255, {1, 1});
  const std::string wide = make_pgm(4, 1, 255, {1, 1, 1, 1});
  const run_result r = run_program({"-all", "-verbose"}, dim + bright + wide + dim + bright);
  EXPECT_EQ(r.status, 0) << r.err;
  // Images 1 and 2 share a header; 3 differs from 2, and 4 from 3.
  for (const char* line : {"korvind: image 1:\n", "korvind: image 3:\n", "korvind: image 4:\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  for (const char* line : {"korvind: image 2:\n", "korvind: image 5:\n"})
    EXPECT_EQ(r.err.find(line), std::string::npos) << line << r.err;
  EXPECT_NE(r.err.find("4 samples in 2 of 5 images were above maxval and were saved as maxval "
                       "(largest value 5880); use -factor to scale the output down\n"),
            std::string::npos)
      << r.err;
}

TEST(PlainSample, EndsAtTheFirstByteThatIsNoDigit) {
  // Every sample is read: the byte after the last is no concern of the image.
  for (const std::string& image : {"P2 1 1 255 7x"s, "P2 1 1 255 7\x1a"s, "P2 1 1 255 7\0"s}) {
    const run_result r = run_program({}, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == alone("P2 1 1 255 7\n"));
  }
  // With -all, an image right after the last sample is the next image.
  const run_result r = run_program({"-all"}, "P2 1 1 255 7" + image_b);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == alone("P2 1 1 255 7\n") + alone(image_b));
}

}  // namespace
}  // namespace korvind
