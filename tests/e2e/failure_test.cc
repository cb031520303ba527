// Every failure a user can meet, run through the built korvind: the exit
// status, the message, and exactly what reached standard output. A run that
// fails must never end with status 0, and rows completed before a failure
// must not be lost.
#include <sys/stat.h>
#include <unistd.h>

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

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The image bytes after the header, as korvind writes them for a complete run.
std::string output_rows(const std::vector<std::string>& args, const std::string& image) {
  const run_result r = run_program(args, image);
  EXPECT_EQ(r.status, 0) << r.err;
  // The output header has three lines; the rows follow the third line end.
  std::size_t at = 0;
  for (int line = 0; line < 3; ++line) at = r.out.find('\n', at) + 1;
  return r.out.substr(at);
}

struct input_case {
  const char* name;
  std::string input;
  const char* message;  // a fragment of standard error
};

// Refused at the header: nothing may reach standard output.
const input_case header_failures[] = {
    {"empty_input", "", "korvind: bad PGM header: empty input"},
    {"wrong_magic", "XY89a\x01\x00", "not a PGM image; only P2 and P5"},
    {"colour_image", "P6\n1 1\n255\n\x01\x02\x03", "it is a colour (PPM) image"},
    {"bitmap_image", "P4\n8 1\n\xff", "it is a bitmap (PBM) image"},
    {"width_not_a_number", "P5\nwide 1\n255\n", "the width is not a number"},
    {"height_negative", "P5\n1 -1\n255\n", "the height is not a number"},
    {"width_overflows", "P5\n4294967297 1\n255\n", "the width is too large"},
    {"maxval_zero", "P5\n1 1\n0\n\x00", "maxval is 0; it must be 1 to 65535"},
    {"maxval_above_65535", "P5\n1 1\n65536\n\x00\x00", "maxval is too large"},
};

void PrintTo(const input_case& c, std::ostream* os) { *os << c.name; }

class HeaderFailure : public ::testing::TestWithParam<input_case> {};

TEST_P(HeaderFailure, StatusOneMessageAndNoOutput) {
  const input_case& c = GetParam();
  const run_result r = run_program({}, c.input);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderFailure, ::testing::ValuesIn(header_failures),
                         [](const auto& info) { return std::string(info.param.name); });

struct row_case {
  const char* name;
  std::string input;  // a good header of 3 x 3, 8 bit, and a bad last row
  const char* message;
};

const row_case row_failures[] = {
    {"input_ends_early", "P5\n3 3\n200\n\x01\x02\x03\x04\x05\x06\x07",
     "korvind: row 3 of 3: input ends before the end of the row"},
    {"sample_above_maxval", "P5\n3 3\n200\n\x01\x02\x03\x04\x05\x06\x07\xc9\x08",
     "korvind: row 3 of 3: sample 201 in column 2 is above maxval 200"},
    {"plain_ends_early", "P2\n3 3\n200\n1 2 3\n4 5 6\n7 8", "row 3 of 3: input ends before"},
    {"plain_sample_not_a_number", "P2\n3 3\n200\n1 2 3\n4 5 6\n7 x 8", "row 3 of 3: the next sample is not a number"},
};

void PrintTo(const row_case& c, std::ostream* os) { *os << c.name; }

class RowFailure : public ::testing::TestWithParam<row_case> {};

// The two complete rows are on standard output, exactly as a run of just
// those two rows gives them, under the original header.
TEST_P(RowFailure, KeepsTheCompleteRows) {
  const row_case& c = GetParam();
  const run_result r = run_program({}, c.input);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  const std::string two_rows = output_rows({}, make_pgm(3, 2, 200, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.out, "P5\n3 3\n200\n" + two_rows);
}

INSTANTIATE_TEST_SUITE_P(Table, RowFailure, ::testing::ValuesIn(row_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileFailure, MissingFile) {
  const std::string path = write_temp_file("missing.pgm", "");
  std::remove(path.c_str());
  const run_result r = run_program({path}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "korvind: cannot open '" + path + "': No such file or directory"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(FileFailure, ReadErrorIsNotEmptyInput) {
  // Opens for anyone, root too, but reading offset 0 of its own memory fails.
  const run_result r = run_program({"/proc/self/mem"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "read error before the header: Input/output error")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(FileFailure, UnreadableFile) {
  // Permission bits do not stop root; ReadErrorIsNotEmptyInput covers a file
  // that opens but cannot be read.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: every file is readable";
  const std::string path = write_temp_file("unreadable.pgm", make_pgm(1, 1, 255, {1}));
  chmod(path.c_str(), 0);
  const run_result r = run_program({path}, "");
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "cannot open '" + path + "': Permission denied")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(FileFailure, Directory) {
  const std::string file = write_temp_file("dir_probe", "");
  std::remove(file.c_str());
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  const run_result r = run_program({file}, "");
  rmdir(file.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "cannot read '" + file + "': it is a directory")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(RunFailure, AxisOutsideTheImage) {
  const run_result r = run_program({"-axis", "7"}, make_pgm(6, 1, 255, samples(6, 1)));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "axis 7 is outside the image")) << r.err;
  EXPECT_TRUE(contains(r.err, "the width, 6")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(RunFailure, TablesBeyondMemory) {
  // Far beyond this machine: the run must refuse, not be killed touching pages.
  const run_result r = run_program({}, "P5\n150000 2\n255\n");
  EXPECT_EQ(r.status, 1) << "128 + signal means killed";
  EXPECT_TRUE(contains(r.err, "korvind: out of memory")) << r.err;
  EXPECT_EQ(r.out, "P5\n150000 2\n255\n");
}

TEST(RunFailure, WidestHalfIsOutOfMemoryNotOverflow) {
  // Half widths near 2^31 overflow int in table sizing unless refused first.
  for (const char* axis : {"2147483647", "2147483584", "1"}) {
    SCOPED_TRACE(axis);
    const run_result r = run_program({"-axis", axis}, "P5\n2147483647 1\n255\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "korvind: out of memory")) << r.err;
    EXPECT_EQ(r.out, "P5\n2147483647 1\n255\n");
  }
}

TEST(Limits, ZeroWidthWithMostRowsEnds) {
  // Rows of no columns hold no bytes; 2^31 - 1 of them must not keep the run
  // busy, nor overflow the row count at the end.
  const run_result r = run_program({}, "P5\n0 2147483647\n1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "P5\n0 2147483647\n1\n");
}

// Output big enough that it cannot all wait in a pipe's buffer.
std::string large_image() { return make_pgm(600, 400, 255, samples(600 * 400, 9)); }

TEST(OutputFailure, FullDevice) {
  const run_result r = run_program({}, large_image(), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "cannot write the output image: No space left on device")) << r.err;
}

TEST(OutputFailure, SmallOutputToFullDevice) {
  // Fits in the stream buffer, so only the final flush can notice.
  const run_result r = run_program({}, make_pgm(2, 1, 255, {1, 2}), "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
}

TEST(OutputFailure, ClosedStandardOutput) {
  // With a named file, that file is what takes descriptor 1: still no output.
  const std::string path = write_temp_file("closed_out.pgm", make_pgm(2, 1, 255, {1, 2}));
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named file" : "standard input");
    run_options o;
    o.out = output_to::closed;
    if (named) o.args = {path};
    else o.input = make_pgm(2, 1, 255, {1, 2});
    const run_result r = run_program_with(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot write the output image: Bad file descriptor")) << r.err;
  }
  std::remove(path.c_str());
}

TEST(OutputFailure, ReaderStopsEarly) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    run_options o;
    o.input = large_image();
    o.out = output_to::pipe;
    o.pipe_read_limit = 100;
    o.ignore_sigpipe = ignored;
    const run_result r = run_program_with(o);
    EXPECT_EQ(r.out.substr(0, 15), "P5\n600 400\n255\n");
    if (ignored) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, "cannot write the output image: Broken pipe")) << r.err;
    } else {
      // A filter ends quietly, as the shell expects of a pipeline.
      EXPECT_EQ(r.status, 128 + SIGPIPE);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(SlowInput, BytesDribblingInStillWork) {
  const std::string image = "P2\n# slow\n4 2\n255\n1 2 3 4\n5 6 7 8\n";
  run_options o;
  o.input = image;
  o.dribble_microseconds = 2000;
  const run_result slow = run_program_with(o);
  const run_result fast = run_program({}, image);
  EXPECT_EQ(slow.status, 0) << slow.err;
  EXPECT_EQ(slow.out, fast.out);
  EXPECT_EQ(slow.out.size(), std::string("P5\n4 2\n255\n").size() + 8);
}

}  // namespace
}  // namespace korvind
