// The whole run in process, as main runs it: every way a run ends returns
// its status here, a run keeps nothing from one call to the next, and writes
// only to the streams it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_driver.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

struct run_outcome {
  int status = 0;
  std::string out;  // what reached the output by the end of the run
  std::string err;
};

// One run on input with args; its output and messages go to memory streams.
run_outcome run_in_process(std::vector<std::string> args, const std::string& input) {
  std::vector<char*> argv;
  std::string program = "korvind";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  char* out_bytes = nullptr;
  char* err_bytes = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::string in_copy = input;
  run_io io;
  io.in = input.empty() ? std::fopen("/dev/null", "rb")
                        : fmemopen(in_copy.data(), in_copy.size(), "rb");
  io.out = open_memstream(&out_bytes, &out_size);
  io.err = open_memstream(&err_bytes, &err_size);
  run_outcome r;
  r.status = run_korvind(static_cast<int>(argv.size() - 1), argv.data(), io);
  const bool closed = r.status == 0;  // a complete run closes its output
  // Taken before a failed run's output is closed here: the report must have
  // flushed it.
  r.out.assign(out_bytes, out_size);
  if (!closed) std::fclose(io.out);
  std::fclose(io.err);
  std::fclose(io.in);
  r.err.assign(err_bytes, err_size);
  std::free(out_bytes);
  std::free(err_bytes);
  return r;
}

std::string noisy_image(int cols, int rows) {
  return make_pgm(cols, rows, 65535,
                  random_samples(static_cast<std::size_t>(cols) * rows, 65535, 7));
}

TEST(Run, SecondRunInTheSameProcessIsLikeTheFirst) {
  // Threads, several windows, the report and clipped samples: every piece of
  // state a run owns shows up in its bytes or its messages.
  const std::string image = noisy_image(300, 200);
  const std::vector<std::string> args = {"-verbose", "-threads", "2", "-factor", "3"};
  const run_outcome first = run_in_process(args, image);
  const run_outcome second = run_in_process(args, image);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(first.out.size(), std::string("P5\n300 200\n65535\n").size() + 300 * 200 * 2);
  EXPECT_TRUE(first.out == second.out);
  EXPECT_NE(first.err.find("samples were above maxval"), std::string::npos) << first.err;
  EXPECT_EQ(first.err, second.err);
}

TEST(Run, NothingCarriesOverFromAFailedOrQuietRun) {
  const std::string image = make_pgm(4, 1, 65535, {100, 100, 100, 100});
  const run_outcome alone = run_in_process({"-verbose"}, image);
  ASSERT_EQ(alone.status, 0);
  // A quiet run, a run that fails half way and a run that ends in the usage
  // report, each followed by the same run as alone.
  std::string truncated = noisy_image(6, 3);
  truncated.resize(truncated.size() - 1);
  const std::vector<std::pair<std::vector<std::string>, std::string>> before = {
      {{"-quiet", "-verbose"}, image}, {{}, truncated}, {{"-bogus"}, image}};
  for (const auto& [args, input] : before) {
    SCOPED_TRACE(args.empty() ? "failed run" : args[0]);
    run_in_process(args, input);
    const run_outcome after = run_in_process({"-verbose"}, image);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, alone.out);
    EXPECT_EQ(after.err, alone.err);
  }
}

TEST(Run, FailureReportFollowsTheFlushedRows) {
  std::string image = noisy_image(6, 3);
  image.resize(image.size() - 1);  // the last row lacks a byte
  const run_outcome r = run_in_process({}, image);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "korvind: row 3 of 3: input ends before the end of the row\n");
  EXPECT_EQ(r.out.size(), std::string("P5\n6 3\n65535\n").size() + 2 * 6 * 2);
}

TEST(Run, ProgramGivesTheBytesOfTheBaselineLoops) {
  // The program converts, scales and encodes rows with the widest vector
  // copy of its loops that this machine runs; this test's core has only the
  // baseline copy. Odd widths leave loop tails; 8 and 16 bits, factors that
  // clip at 0, at maxval and near 2^31, and -left keep every path busy.
  struct variant {
    int cols, rows;
    unsigned maxval;
    std::vector<std::string> args;
  };
  const variant variants[] = {
      {37, 21, 65535, {}},
      {64, 9, 255, {"-factor", "0.02"}},
      {131, 17, 65535, {"-factor", "40000", "-axis", "50"}},
      {9, 40, 1000, {"-left", "-factor", "0.5"}},
      {258, 70, 65535, {"-threads", "2", "-pixsize", "-0.1", "-factor", "-3"}},
  };
  std::uint32_t seed = 11;
  for (const variant& v : variants) {
    SCOPED_TRACE(v.cols);
    const std::string image = make_pgm(
        v.cols, v.rows, v.maxval,
        random_samples(static_cast<std::size_t>(v.cols) * v.rows, v.maxval, seed++));
    const run_outcome baseline = run_in_process(v.args, image);
    const run_result program = run_program(v.args, image);
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(program.out == baseline.out);
    EXPECT_EQ(program.err, baseline.err);
  }
}

}  // namespace
}  // namespace korvind
