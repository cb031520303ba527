// The engine library called in process, as a program of its own would call
// it: the command line's bytes from engines on several threads at once,
// faults that leave the engine usable, many calls in flat memory, and the
// input and output types.
#include <atomic>
#include <random>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "korvind/korvind.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

// One image and one set of options, written twice: as command-line arguments and as engine
// settings. The two must mean the same, so a change to one needs the same change to the other.
struct cli_case {
  const char* name;
  int cols, rows;
  unsigned maxval;
  std::vector<std::string> args;
  settings s;
};

// The first case is also the one the fault test uses; its 300 columns and 200 rows appear in the
// messages expected there.
std::vector<cli_case> cli_cases() {
  std::vector<cli_case> cases;
  settings clipped;
  clipped.factor = 3.0f;
  clipped.threads = 3;
  cases.push_back({"clipped_samples_on_three_threads", 300, 200, 65535,
                   {"-factor", "3", "-threads", "3"}, clipped});
  // With the axis at 100 of 257 columns the halves are 100 and 157 wide, and only the narrower one
  // is inverted.
  settings left;
  left.axis = 100;
  left.side = sides::left;
  left.threads = 2;
  cases.push_back({"left_side_only_off_centre", 257, 70, 255,
                   {"-axis", "100", "-left", "-threads", "2"}, left});
  settings one;
  one.threads = 1;
  one.pixsize = 0.05f;
  cases.push_back({"one_thread_odd_width", 65, 33, 4095, {"-pixsize", "0.05", "-threads", "1"},
                   one});
  // These settings go to samples, where the peel left to the output would be the clipped one, so
  // the linear peel has to be asked for by name.
  settings linear;
  linear.peel = peel_choice::linear;
  linear.threads = 2;
  cases.push_back({"linear_peel", 180, 90, 255, {"-linear", "-threads", "2"}, linear});
  return cases;
}

// Called anew wherever the samples are needed, once for the command line and again for the engine,
// so the result must depend on the case alone.
std::vector<std::uint32_t> image_samples(const cli_case& c) {
  return random_samples(static_cast<std::size_t>(c.cols) * c.rows, c.maxval,
                        static_cast<std::uint32_t>(c.cols));
}

// What the engine gives for the case, as 32-bit samples.
std::vector<std::uint32_t> engine_samples(engine* e, const cli_case& c, result* r) {
  const std::vector<std::uint32_t> in = image_samples(c);
  // No case has a maxval above 65535, so narrowing to 16 bits loses nothing.
  std::vector<std::uint16_t> in16(in.begin(), in.end());
  // The fill lies above the maxval of the 255 and 4095 cases, so a sample left unwritten there
  // cannot pass for a right one. After a fault the fill may still be in what is returned; the
  // caller has to look at r first.
  std::vector<std::uint16_t> out(in.size(), 0xdead);
  image_in image{in16.data(), sample_type::u16, c.cols, c.rows, 0};
  image_out to;
  to.data = out.data();
  to.type = sample_type::u16;
  to.maxval = c.maxval;
  *r = e->invert(c.s, image, to);
  return std::vector<std::uint32_t>(out.begin(), out.end());
}

// The expected bytes all come from the command line before any thread starts. The two threads then
// only read them, and need no lock for that.
TEST(Engine, TwoEnginesOnTwoThreadsGiveTheCommandLinesBytes) {
  const std::vector<cli_case> cases = cli_cases();
  std::vector<std::vector<std::uint32_t>> expected;
  for (const cli_case& c : cases) {
    const run_result run = run_program(c.args, make_pgm(c.cols, c.rows, c.maxval, image_samples(c)));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    expected.push_back(pgm_samples(run.out, c.cols, c.rows, c.maxval));
    // An empty list here means the program's output held no usable image; the comparison should
    // not start from that.
    ASSERT_FALSE(expected.back().empty()) << c.name;
  }
  // Each thread runs every case several times on its own engine, in a
  // different order from the other, so tables and pools change under way.
  std::vector<std::string> failures[2];
  // Runs on both threads. The engine is local, and each thread appends only to its own
  // failures[who], so nothing is written by both and no lock is needed.
  auto run_all = [&](int who) {
    engine e;
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        // Thread 0 takes the cases as 0, 1, 2, 3 and thread 1 as 3, 2, 1, 0.
        const std::size_t k = who == 0 ? i : cases.size() - 1 - i;
        result r;
        const std::vector<std::uint32_t> got = engine_samples(&e, cases[k], &r);
        // The error is looked at first, since after a fault the samples mean nothing. Failures are
        // collected as text and reported by the main thread.
        if (r.error) failures[who].push_back(std::string(cases[k].name) + ": " + r.error.message);
        else if (got != expected[k]) failures[who].push_back(std::string(cases[k].name) + ": differs");
      }
    }
  };
  // The main thread does the other half of the work itself. The join has to come before the lists
  // are read, or the second thread could still be appending.
  std::thread other(run_all, 1);
  run_all(0);
  other.join();
  for (const auto& list : failures)
    for (const std::string& f : list) ADD_FAILURE() << f;
}

// Runs the same cases as the samples test, but compares the 32-bit floats the program writes with
// those the engine returns.
TEST(Engine, ValuesAreTheCommandLinesFloatOutput) {
  for (const cli_case& c : cli_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("-format");
    args.push_back("npy");
    const run_result run = run_program(args, make_pgm(c.cols, c.rows, c.maxval, image_samples(c)));
    ASSERT_EQ(run.status, 0) << run.err;
    // NPY 1.0: magic, version, a little-endian header length, the header, the data.
    ASSERT_GT(run.out.size(), 10u);
    // Bytes 8 and 9 hold the header's length, low byte first: 118 and 0 would put the data at 10 +
    // 118 = 128. The casts to unsigned keep a byte of 128 or more from turning negative.
    const std::size_t header = 10 + (static_cast<unsigned char>(run.out[8]) |
                                     static_cast<unsigned char>(run.out[9]) << 8);
    const std::size_t count = static_cast<std::size_t>(c.cols) * c.rows;
    // Four bytes for each value and nothing after them; this also keeps the comparison below
    // inside the program's output.
    ASSERT_EQ(run.out.size(), header + 4 * count);

    const std::vector<std::uint32_t> in = image_samples(c);
    std::vector<std::uint16_t> in16(in.begin(), in.end());
    std::vector<float> values(count);
    engine e;
    const result r = e.invert(c.s, image_in{in16.data(), sample_type::u16, c.cols, c.rows, 0},
                              image_out{values.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(r.error) << r.error.message;
    // Raw bytes are compared, so this asks for identical bits and for a machine that stores floats
    // in the same byte order as the file.
    EXPECT_EQ(std::memcmp(values.data(), run.out.data() + header, 4 * count), 0);
  }
}

// A source that hands rows from memory and fails at one row.
class failing_source : public row_source {
 public:
  // Keeps a reference to the samples, which therefore have to outlive the source. With fail_at
  // equal to the number of rows it is a plain source that does not fail within the image.
  failing_source(const std::vector<std::uint16_t>& rows, int cols, int fail_at)
      : rows_(rows), cols_(cols), fail_at_(fail_at) {}
  // Returns how many rows it hands over, or 0 with the error filled in. With fail_at 150, top 149
  // still gives a row and top 150 gives the error.
  int next_rows(int top, int count, rows_in* block, fault* error) override {
    const int n = std::min(count, fail_at_ - top);
    if (n <= 0) {
      // Only the kind and the words are set here. The number of the row is put in front by the
      // engine, as the fault test checks.
      error->kind = fault_kind::input;
      error->message = "input ends before the end of the row";
      return 0;
    }
    // Points straight into the caller's samples; nothing is copied.
    block->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    block->type = sample_type::u16;
    // Strides are in bytes, hence two for each 16-bit sample.
    block->stride = cols_ * 2;
    return 1;  // a row at a time, as the command line's reader hands them
  }

 private:
  const std::vector<std::uint16_t>& rows_;
  int cols_;
  int fail_at_;
};

// A sink that keeps the rows and refuses after some.
class keeping_sink : public row_sink {
 public:
  // Room for the whole image is set aside at once, so any block of rows can be placed by its
  // position. A refuse_after of 0 refuses the first report, and one equal to rows accepts them
  // all.
  keeping_sink(int cols, int rows, int refuse_after)
      : cols_(cols), rows_(static_cast<std::size_t>(cols) * rows), refuse_after_(refuse_after) {}
  // Samples are 32 bits wide but still limited to 65535, so the width of the type and the maxval
  // are two separate things here.
  sample_type out_type() const override { return sample_type::u32; }
  std::uint32_t out_maxval() const override { return 65535; }
  // Hands out the final place of the rows in rows_, so the engine writes them directly and
  // rows_done has nothing left to copy.
  int place_rows(int top, int count, rows_out* where) override {
    where->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    where->stride = cols_ * 4;
    return count;
  }
  // Takes the reports as coming in order from the top: the end of the latest block counts as the
  // number of rows done. The count is updated before the check, so it includes a block that is
  // then refused.
  fault rows_done(int top, int n) override {
    done_ = top + n;
    if (done_ <= refuse_after_) return fault{};
    fault f;
    f.kind = fault_kind::output;
    // Placed on the run and not on a row, so the message is expected back without a row number in
    // front.
    f.place = fault_place::run;
    f.message = "cannot write the output image: No space left on device";
    return f;
  }
  // Public so that a test can compare it with the rows the engine says it has done.
  int done_ = 0;

 private:
  int cols_;
  std::vector<std::uint32_t> rows_;
  int refuse_after_;
};

// Takes one engine through a bad setting, a failing input, a refusing output and a cancelled call.
// After each it repeats the good call, whose result must equal the first one sample for sample.
TEST(Engine, AFaultReturnsItsErrorAndTheNextImageIsRight) {
  const cli_case c = cli_cases()[0];
  engine e;
  result good;
  const std::vector<std::uint32_t> first = engine_samples(&e, c, &good);
  ASSERT_FALSE(good.error) << good.error.message;

  settings bad = c.s;
  // One past the largest axis a 300-column image can take.
  bad.axis = 301;
  result r;
  // The arguments for the command line are left empty, since engine_samples does not use them.
  engine_samples(&e, {c.name, c.cols, c.rows, c.maxval, {}, bad}, &r);
  EXPECT_EQ(r.error.kind, fault_kind::bad_settings);
  EXPECT_EQ(r.error.message, "axis 301 is outside the image: it must lie between 0 and the width, 300");
  // This call also overwrites r with the good result, so what the fault left in r has to be
  // checked before it.
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // A row that cannot be read: the rows before it reach the sink first.
  const std::vector<std::uint32_t> in = image_samples(c);
  const std::vector<std::uint16_t> in16(in.begin(), in.end());
  // Rows 0 to 149 are handed over and row 150 fails. Counted from 1 that is row 151, the number
  // the message must give.
  failing_source source(in16, c.cols, 150);
  keeping_sink sink(c.cols, c.rows, c.rows);
  r = e.invert(c.s, c.cols, c.rows, source, sink);
  EXPECT_EQ(r.error.kind, fault_kind::input);
  EXPECT_EQ(r.error.place, fault_place::row);
  EXPECT_EQ(r.error.message, "row 151 of 200: input ends before the end of the row");
  EXPECT_EQ(r.rows_done, 150);
  // The sink's own count must agree with rows_done: the engine may not drop good rows it had
  // already read when the input failed.
  EXPECT_EQ(sink.done_, 150);
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // The output refuses: the workers stop, and the sink's words come back.
  failing_source whole(in16, c.cols, c.rows);
  // Refuses as soon as the first rows are reported, while most of the image is still to be done.
  keeping_sink refusing(c.cols, c.rows, 0);
  r = e.invert(c.s, c.cols, c.rows, whole, refusing);
  EXPECT_EQ(r.error.kind, fault_kind::output);
  EXPECT_EQ(r.error.message, "cannot write the output image: No space left on device");
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // Cancelled after the first window.
  call_hooks hooks;
  int asked = 0;
  // Answers yes from the first time it is asked.
  hooks.cancel = [&] { return ++asked >= 1; };
  std::vector<std::uint16_t> out(in.size());
  image_out to{out.data(), sample_type::u16, 0, c.maxval};
  r = e.invert(c.s, image_in{in16.data(), sample_type::u16, c.cols, c.rows, 0}, to, hooks);
  EXPECT_EQ(r.error.kind, fault_kind::cancelled);
  // How many rows were finished depends on the size of the engine's windows, so the test asks only
  // that the image was not completed.
  EXPECT_LT(r.rows_done, c.rows);
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);
  EXPECT_FALSE(r.error);
}

// The address sanitizer replaces malloc with its own allocator, so glibc's counters would not see
// the allocations; each build asks the allocator it really uses.
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(Engine, AThousandCallsKeepMemoryFlat) {
  engine e;
  settings s;
  s.threads = 3;
  // Sized for the widest call, 200 columns by 40 rows; the narrower calls read the start of the
  // same buffer.
  std::vector<std::uint16_t> in(200 * 40);
  // A fixed pattern of values from 0 to 4095, so that every run of the test does the same work.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint16_t>(i * 7919 % 4096);
  std::vector<float> out(in.size());
  std::size_t after_warm_up = 0;
  for (int call = 0; call < 1000; ++call) {
    // Widths change every call, so tables are dropped and built again.
    const int cols = 120 + call % 5 * 20;
    // Widths go through 120, 140, 160, 180 and 200, and every third call has its axis at 0, which
    // leaves the left half empty. The pairs repeat after 15 calls.
    s.axis = call % 3 == 0 ? 0 : cols / 3;
    const result r = e.invert(s, image_in{in.data(), sample_type::u16, cols, 40, 0},
                              image_out{out.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(r.error) << r.error.message;
    // By now each pair of width and axis has come up at least six times, so whatever the engine
    // means to keep has been allocated.
    if (call == 99) after_warm_up = live_heap_bytes();
  }
  const std::size_t at_end = live_heap_bytes();
  // 900 calls lie between the two readings, so a leak of 73 bytes a call would already go over the
  // 65536 allowed.
  EXPECT_LT(at_end, after_warm_up + 65536) << after_warm_up << " then " << at_end;
}

// The samples stop at 255, so all five types hold them exactly and any difference comes from how
// the engine reads the type or the stride.
TEST(Engine, EveryInputTypeAndStrideGivesTheSameRows) {
  const int cols = 70, rows = 9, pad = 3;
  const std::vector<std::uint32_t> samples = random_samples(cols * rows, 255, 11);
  settings s;
  s.axis = 30;
  std::vector<std::vector<std::uint32_t>> outputs;
  // The second argument is there for its type alone, which becomes T; its value is not used.
  auto run = [&](sample_type type, auto zero) {
    using T = decltype(zero);
    // Three spare elements at the end of each row stay 0. Reading the rows as if they were packed
    // would shift every row after the first.
    std::vector<T> in(static_cast<std::size_t>(cols + pad) * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        in[static_cast<std::size_t>(r) * (cols + pad) + c] =
            static_cast<T>(samples[static_cast<std::size_t>(r) * cols + c]);
    // The output has one spare column as well. The whole buffer is compared, so a write into that
    // column for one type and not another would show.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(cols + 1) * rows);
    engine e;
    const result r = e.invert(s, image_in{in.data(), type, cols, rows,
                                          static_cast<std::ptrdiff_t>((cols + pad) * sizeof(T))},
                              image_out{out.data(), sample_type::u32, (cols + 1) * 4, 65535});
    // An expectation and not an assertion: the output is stored even after a fault, so the
    // comparison at the end still has one entry for each type.
    EXPECT_FALSE(r.error) << r.error.message;
    outputs.push_back(out);
  };
  run(sample_type::u8, std::uint8_t{0});
  run(sample_type::u16, std::uint16_t{0});
  run(sample_type::u32, std::uint32_t{0});
  run(sample_type::f32, 0.0f);
  run(sample_type::f64, 0.0);
  // Everything is measured against the first run, the 8-bit one.
  for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == outputs[0]) << i;
}

TEST(Engine, HandWorkedRowAsSamplesAndValues) {
  // 100, 100, 100, 100 gives the samples 1924, 561, 561, 1924; with the left
  // side only, the right half carries its input.
  const float row[4] = {100, 100, 100, 100};
  engine e;
  settings s;
  std::uint16_t samples[4];
  result r = e.invert(s, image_in{row, sample_type::f32, 4, 1, 0},
                      image_out{samples, sample_type::u16, 0, 65535});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(std::vector<int>(samples, samples + 4), (std::vector<int>{1924, 561, 561, 1924}));

  float values[4], doubled[4];
  double wide[4];
  // From here on the right half is off: its two columns must come back as exactly 100, with
  // neither the value scale nor the factor applied.
  s.side = sides::left;
  r = e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{values, sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error);
  e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{wide, sample_type::f64, 0, 0});
  s.factor = 2.0f;
  e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{doubled, sample_type::f32, 0, 0});
  EXPECT_EQ(values[2], 100.0f);
  EXPECT_EQ(values[3], 100.0f);
  // 1924 * pi / 16 is about 377.8 and 561 * pi / 16 about 110.2. Samples are whole numbers, and
  // one step of a sample is only about 0.2 in the value, so 0.3 leaves room for the rounding.
  for (int k = 0; k < 2; ++k) {
    // About pi/16 of the sample, and exactly twice as much at twice the factor.
    EXPECT_NEAR(values[k], (k == 0 ? 1924.0 : 561.0) * M_PI / 16.0, 0.3);
    // Doubling is exact in binary, so the factor of 2 must not change any other bit of the result.
    EXPECT_EQ(doubled[k], 2.0f * values[k]);
    // The 64-bit output is the single-precision value widened, not one with more digits.
    EXPECT_EQ(wide[k], static_cast<double>(values[k]));
  }
}

// Looks for the axis first by find_axis alone, then through invert in memory and from a source,
// and expects the same finding each time.
TEST(Engine, FindsTheAxisAsACallOfItsOwn) {
  // A bump mirrored about boundary 37 of 90 columns, a little noise on top.
  const int cols = 90, rows = 40;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(cols) * rows);
  const std::vector<std::uint32_t> noise = random_samples(image.size(), 6, 5);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The distance from boundary 37 to the centre of the column: columns 36 and 37 give -0.5 and
      // 0.5, so they mirror each other.
      const double x = c + 0.5 - 37.0;
      image[static_cast<std::size_t>(r) * cols + c] = static_cast<std::uint16_t>(
          2000.0 * std::exp(-x * x / 60.0) + 500.0 * std::exp(-(std::fabs(x) - 20) * (std::fabs(x) - 20) / 8.0) +
          noise[static_cast<std::size_t>(r) * cols + c]);
    }
  const image_in in{image.data(), sample_type::u16, cols, rows, 0};
  const axis_finding f = find_axis(in);
  ASSERT_TRUE(f.found) << f.why;
  // The axis is exactly the whole number, while the measured centre may lie up to 0.25 from it
  // because of the noise.
  EXPECT_EQ(f.axis, 37);
  EXPECT_NEAR(f.centre, 37.0, 0.25);
  EXPECT_FALSE(f.doubtful) << f.why;

  // invert with axis_auto takes the same axis, in memory and streamed.
  engine e;
  settings s;
  s.axis_auto = true;
  std::vector<std::uint32_t> out(image.size());
  result r = e.invert(s, in, image_out{out.data(), sample_type::u32, 0, 0});
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_EQ(r.axis, 37);
  // The search sees the same samples in both calls, so the centres must be equal exactly and not
  // just close.
  EXPECT_EQ(r.finding.centre, f.centre);
  // Its limit equals the number of rows, so this source does not fail; it delivers the image one
  // row at a time.
  failing_source source(image, cols, rows);
  keeping_sink sink(cols, rows, rows);
  r = e.invert(s, cols, rows, source, sink);
  EXPECT_EQ(r.axis, 37);

  // The same whole numbers as floats: the same finding.
  std::vector<float> floats(image.begin(), image.end());
  // Every 16-bit whole number is exact in a float, so the change of type gives the search no
  // reason to differ.
  const axis_finding as_floats = find_axis(image_in{floats.data(), sample_type::f32, cols, rows, 0});
  EXPECT_EQ(as_floats.axis, f.axis);
  EXPECT_EQ(as_floats.centre, f.centre);
  // Every sample is 7, so any axis would fit equally well and there is none to find.
  std::vector<std::uint16_t> flat(image.size(), 7);
  r = e.invert(s, image_in{flat.data(), sample_type::u16, cols, rows, 0},
               image_out{out.data(), sample_type::u32, 0, 0});
  EXPECT_EQ(r.error.kind, fault_kind::no_axis);
  // The fact only: each front end adds its own remedy.
  EXPECT_EQ(r.error.message, "cannot find the axis: the image is flat");
  EXPECT_EQ(r.error.setting, setting_name::axis);
}

// Runs the same image from memory and from a source, first as 32-bit integers and then as floats,
// and compares the axis search as well as the output.
TEST(Engine, OneAxisPathForImagesInMemoryAndStreamed) {
  // 32-bit samples far above 2^24: partial sums of whole samples must not wrap
  // on either path.
  const int cols = 512, rows = 200;
  std::vector<std::uint32_t> image(static_cast<std::size_t>(cols) * rows);
  const std::vector<std::uint32_t> noise = random_samples(image.size(), 1000000, 3);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x = c + 0.5 - 120.0;
      // The peak, about 3.001e9, still fits in 32 bits, whose limit is about 4.29e9. The sum of
      // two such samples does not, so a 32-bit sum would wrap at once.
      image[static_cast<std::size_t>(r) * cols + c] = static_cast<std::uint32_t>(
          3.0e9 * std::exp(-x * x / 800.0) + noise[static_cast<std::size_t>(r) * cols + c]);
    }
  engine e;
  settings s;
  s.axis_auto = true;
  std::vector<std::uint32_t> in_memory(image.size()), streamed(image.size());
  const result a = e.invert(s, image_in{image.data(), sample_type::u32, cols, rows, 0},
                            image_out{in_memory.data(), sample_type::u32, 0, 0});
  ASSERT_FALSE(a.error) << a.error.message;
  EXPECT_EQ(a.axis, 120);

  // Gives at most seven rows however many are asked for. 200 rows make 28 blocks of seven and one
  // of four, so the blocks do not divide the image evenly. It relies on count not reaching past
  // the last row.
  class u32_source : public row_source {
   public:
    u32_source(const std::vector<std::uint32_t>& rows, int cols) : rows_(rows), cols_(cols) {}
    int next_rows(int top, int count, rows_in* block, fault*) override {
      block->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
      block->type = sample_type::u32;
      block->stride = cols_ * 4;
      return std::min(count, 7);  // a few rows at a time
    }

   private:
    const std::vector<std::uint32_t>& rows_;
    int cols_;
  } source(image, cols);
  // Leaves out_maxval to the base class, while the call in memory passes a maxval of 0. The two
  // outputs can be equal only if both stand for the same limit.
  class u32_sink : public row_sink {
   public:
    u32_sink(std::vector<std::uint32_t>* rows, int cols) : rows_(rows), cols_(cols) {}
    sample_type out_type() const override { return sample_type::u32; }
    int place_rows(int top, int count, rows_out* where) override {
      where->data = rows_->data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
      where->stride = cols_ * 4;
      return count;
    }
    fault rows_done(int, int) override { return fault{}; }

   private:
    // A pointer to the test's own vector, so the rows can be compared after the call without
    // asking the sink for them.
    std::vector<std::uint32_t>* rows_;
    int cols_;
  } sink(&streamed, cols);
  const result b = e.invert(s, cols, rows, source, sink);
  ASSERT_FALSE(b.error) << b.error.message;
  EXPECT_EQ(b.axis, a.axis);
  EXPECT_EQ(b.finding.centre, a.finding.centre);
  // Exact equality again, for the centre and the confidence: the two paths have to do the same
  // arithmetic on the same rows.
  EXPECT_EQ(b.finding.confidence, a.finding.confidence);
  EXPECT_TRUE(streamed == in_memory);

  // Floats too: the rows read ahead keep them as they are.
  std::vector<float> floats(image.begin(), image.end());
  std::vector<float> float_out(image.size());
  // Samples above 2^24 may be rounded when they become floats, so this call is a reference of its
  // own; the streamed floats are compared with it and not with the integer run.
  const result c = e.invert(s, image_in{floats.data(), sample_type::f32, cols, rows, 0},
                            image_out{float_out.data(), sample_type::f32, 0, 0});
  ASSERT_FALSE(c.error) << c.error.message;
  // Five rows at a time, a block size different from the integer source's.
  class f32_source : public row_source {
   public:
    f32_source(const std::vector<float>& rows, int cols) : rows_(rows), cols_(cols) {}
    int next_rows(int top, int count, rows_in* block, fault*) override {
      block->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
      block->type = sample_type::f32;
      block->stride = cols_ * 4;
      return std::min(count, 5);
    }

   private:
    const std::vector<float>& rows_;
    int cols_;
  } float_source(floats, cols);
  // The sink needs somewhere to put its samples, but they are not compared: the call in memory
  // gave float values, and only the axis and its centre are checked.
  std::vector<std::uint32_t> unused(image.size());
  u32_sink float_sink(&unused, cols);
  const result d = e.invert(s, cols, rows, float_source, float_sink);
  ASSERT_FALSE(d.error) << d.error.message;
  EXPECT_EQ(d.axis, c.axis);
  EXPECT_EQ(d.finding.centre, c.finding.centre);
}

// The inner lists of rows must be of equal length, since the width is taken from the first one.
struct saturation_case {
  const char* name;
  std::uint32_t maxval;
  std::vector<std::vector<std::uint32_t>> rows;
  std::vector<std::uint32_t> samples;  // every row's, in order
  std::uint64_t clipped;
  // The largest value among the samples that were cut down, and 0 when none were: the last case
  // reaches 7 with a maxval of 7 and still expects 0.
  std::uint32_t largest;
};

TEST(Engine, SaturatesSamplesAtMaxvalAndCountsThem) {
  // A half that is not inverted carries its input, so these rows reach the
  // output as they are (exact in single precision, below 2^31): only the
  // saturation acts on them.
  const saturation_case cases[] = {
      {"one_byte", 255, {{256, 70000, 255, 0}}, {255, 255, 255, 0}, 2, 70000},
      {"odd_maxval", 300, {{301, 65536}}, {300, 300}, 2, 65536},
      {"two_bytes", 65535, {{65536, 2000000000u}}, {65535, 65535}, 2, 2000000000u},
      // The largest is kept over the rows, not just the last one.
      {"largest_of_every_row", 65535, {{2000000000u}, {3}}, {65535, 3}, 1, 2000000000u},
      {"none_above", 7, {{7, 0}}, {7, 0}, 0, 0},
  };
  engine e;
  for (const saturation_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shape comes from the case itself; the third-last case shown as two rows of one column is
    // thus an image 1 wide and 2 high.
    const int cols = static_cast<int>(c.rows[0].size()), rows = static_cast<int>(c.rows.size());
    std::vector<std::uint32_t> in, out(static_cast<std::size_t>(cols) * rows);
    for (const auto& row : c.rows) in.insert(in.end(), row.begin(), row.end());
    settings s;
    s.axis = cols;  // every column in the left half, which stays as it is
    // With the axis at the image's right edge, the side that is inverted has no columns.
    s.side = sides::right;
    int notes = 0;
    call_hooks hooks;
    // Counts the notes as well as checking them. Two samples cut down in one image must still give
    // a single note, and none cut down must give no note at all.
    hooks.on_note = [&](const note& n) {
      ++notes;
      EXPECT_EQ(n.kind, note_kind::clipped_samples);
      EXPECT_EQ(n.clipped, c.clipped);
      EXPECT_EQ(n.largest, c.largest);
    };
    const result r = e.invert(s, image_in{in.data(), sample_type::u32, cols, rows, 0},
                              image_out{out.data(), sample_type::u32, 0, c.maxval}, hooks);
    ASSERT_FALSE(r.error) << r.error.message;
    EXPECT_EQ(out, c.samples);
    EXPECT_EQ(r.clipped, c.clipped);
    EXPECT_EQ(r.largest, c.largest);
    EXPECT_EQ(notes, c.clipped > 0 ? 1 : 0);
  }
  // The wording depends on the counts: one sample takes the singular, and the longer form also
  // says how many images were affected.
  EXPECT_EQ(clipped_samples_text(1, 300), "1 sample was above maxval and was saved as maxval "
                                          "(largest value 300)");
  EXPECT_EQ(clipped_samples_text(4, 5880, 2, 6),
            "4 samples in 2 of 6 images were above maxval and were saved as maxval (largest value "
            "5880)");
}

// Puts each pair of pixsize and factor through check_settings and through invert, which must agree
// on what is refused.
TEST(Engine, SettingsNoImageCanTakeAreRefusedOnce) {
  // The samples flag says which output the settings are for, as some of them are a problem only
  // there.
  struct check_case {
    const char* name;
    float pixsize, factor;
    bool samples;
    fault_kind kind;
    setting_name setting;
    scaling_problem note;  // none: no note
  };
  const float inf = INFINITY, nan = NAN;
  // A negative factor earns a note for samples, which are unsigned, but not for values. With
  // pixsize negative too the signs cancel, and there is nothing to report.
  const check_case cases[] = {
      {"defaults", 0.1f, 1.0f, true, fault_kind::none, setting_name::none, scaling_problem::none},
      {"pixsize_nan", nan, 1.0f, true, fault_kind::bad_settings, setting_name::pixsize,
       scaling_problem::none},
      {"pixsize_infinite", inf, 1.0f, false, fault_kind::bad_settings, setting_name::pixsize,
       scaling_problem::none},
      {"factor_nan", 0.1f, nan, false, fault_kind::bad_settings, setting_name::factor,
       scaling_problem::none},
      {"factor_negative_infinite", 0.1f, -inf, true, fault_kind::bad_settings,
       setting_name::factor, scaling_problem::none},
      // Finite, but the weighting is beyond single precision.
      {"factor_too_small", 0.1f, 1e-40f, true, fault_kind::bad_settings, setting_name::factor,
       scaling_problem::none},
      {"factor_too_large", 0.1f, 1e38f, false, fault_kind::bad_settings, setting_name::factor,
       scaling_problem::none},
      {"pixsize_too_small", 1e-39f, 1.0f, false, fault_kind::bad_settings, setting_name::pixsize,
       scaling_problem::none},
      // Usable, but every value comes out useless: a note, not a fault.
      {"pixsize_zero", 0.0f, 1.0f, true, fault_kind::none, setting_name::none,
       scaling_problem::pixsize_zero},
      {"factor_zero", 0.1f, 0.0f, false, fault_kind::none, setting_name::none,
       scaling_problem::factor_zero},
      {"factor_negative_samples", 0.1f, -1.0f, true, fault_kind::none, setting_name::none,
       scaling_problem::factor_negative},
      {"factor_negative_values", 0.1f, -1.0f, false, fault_kind::none, setting_name::none,
       scaling_problem::none},
      {"both_negative", -0.1f, -1.0f, true, fault_kind::none, setting_name::none,
       scaling_problem::none},
  };
  engine e;
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.name);
    settings s;
    s.pixsize = c.pixsize;
    s.factor = c.factor;
    std::vector<note> notes;
    const fault f = check_settings(s, c.samples, &notes);
    EXPECT_EQ(f.kind, c.kind) << f.message;
    EXPECT_EQ(f.setting, c.setting);
    // A refused setting gives a fault without a note, and a usable but pointless one gives a note
    // without a fault, so there is at most one of either.
    ASSERT_EQ(notes.size(), c.note == scaling_problem::none ? 0u : 1u);
    if (!notes.empty()) EXPECT_EQ(notes[0].scaling, c.note);
    // The engine refuses what the check refuses, on every call.
    const std::uint16_t row[4] = {100, 100, 100, 100};
    float out[4];  // room for either output
    const result r = e.invert(s, image_in{row, sample_type::u16, 4, 1, 0},
                              image_out{out, c.samples ? sample_type::u16 : sample_type::f32, 0, 0});
    EXPECT_EQ(r.error.kind, c.kind);
  }
  settings threads;
  threads.threads = -1;
  // The list of notes may be null when the caller wants only the fault.
  EXPECT_EQ(check_settings(threads, true, nullptr).setting, setting_name::threads);
}

// Tries the unknown type in the three places a type can come from: the input image, the output
// image and the rows of a source.
TEST(Engine, UnknownSampleTypesAreRefused) {
  // A number that belongs to none of the types used in these tests, as a caller could produce by a
  // cast.
  const sample_type unknown = static_cast<sample_type>(9);
  const std::uint16_t row[4] = {100, 100, 100, 100};
  std::uint16_t out[4];
  engine e;
  result r = e.invert(settings{}, image_in{row, unknown, 4, 1, 0},
                      image_out{out, sample_type::u16, 0, 0});
  EXPECT_EQ(r.error.kind, fault_kind::bad_image);
  EXPECT_EQ(r.error.message, "unknown sample type 9");
  r = e.invert(settings{}, image_in{row, sample_type::u16, 4, 1, 0}, image_out{out, unknown, 0, 0});
  EXPECT_EQ(r.error.kind, fault_kind::bad_image);

  // A row source that hands rows of an unknown type.
  class bad_source : public row_source {
   public:
    explicit bad_source(const std::uint16_t* row) : row_(row) {}
    int next_rows(int, int, rows_in* block, fault*) override {
      block->data = row_;
      block->type = static_cast<sample_type>(9);
      // Eight bytes are right for four 16-bit samples, so the type is the only thing wrong with
      // the row.
      block->stride = 8;
      return 1;
    }

   private:
    const std::uint16_t* row_;
  } source(row);
  keeping_sink sink(4, 1, 1);
  // With an automatic axis the rows are read for the search before the peel starts, so the type
  // has to be caught on that way in as well.
  for (const bool axis_auto : {false, true}) {
    settings s;
    s.axis_auto = axis_auto;
    r = e.invert(s, 4, 1, source, sink);
    EXPECT_NE(r.error.kind, fault_kind::none);
    // Looks for the words inside the message, so that text put around them, such as a row number,
    // does not matter.
    EXPECT_NE(r.error.message.find("unknown sample type 9"), std::string::npos) << r.error.message;
    // No row may have been reported to the sink.
    EXPECT_EQ(sink.done_, 0);
  }
  // The engine is still usable.
  r = e.invert(settings{}, image_in{row, sample_type::u16, 4, 1, 0},
               image_out{out, sample_type::u16, 0, 0});
  EXPECT_FALSE(r.error);
}

// Holds the first call still inside its cancel hook, so the second is certain to arrive while it
// runs and the test does not depend on timing.
TEST(Engine, ASecondCallWhileOneRunsIsTurnedAwayAsBusy) {
  const int cols = 64, rows = 256;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(cols) * rows, 100);
  std::vector<float> out(image.size()), other(image.size());
  engine e;
  // Steps from 0 to 1 when the first call is inside the engine, and from 1 to 2 when the main
  // thread has finished its tries.
  std::atomic<int> stage{0};
  call_hooks hooks;
  // The first call waits between its windows until the second has been tried.
  hooks.cancel = [&] {
    int first_time = 0;
    // The exchange succeeds only while stage is 0, so the hook waits the first time it is asked
    // and not again. It returns false throughout, so the first call is held up but not cancelled.
    if (stage.compare_exchange_strong(first_time, 1))
      while (stage.load() != 2) std::this_thread::yield();
    return false;
  };
  settings s;
  s.threads = 1;
  result first, second;
  std::thread runner([&] {
    first = e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0},
                     image_out{out.data(), sample_type::f32, 0, 0}, hooks);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Uses the same engine as the runner, but a separate output buffer, so the two calls share
  // nothing but the engine.
  second = e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0},
                    image_out{other.data(), sample_type::f32, 0, 0});
  fault planned;
  // Planning is turned away as well while a call runs, and not just a second inversion.
  e.plan(s, cols, rows, &planned);
  // Has to come before the join: the runner waits for the 2, and joining first would block both
  // threads for good.
  stage.store(2);
  runner.join();
  // The checks come after the join, when first is no longer being written. An assertion that left
  // the test earlier would destroy a thread that is still running, which ends the program.
  EXPECT_FALSE(first.error) << first.error.message;
  EXPECT_EQ(second.error.kind, fault_kind::busy);
  EXPECT_EQ(planned.kind, fault_kind::busy);
  // Free again once the first call is over.
  second = e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0},
                    image_out{other.data(), sample_type::f32, 0, 0});
  EXPECT_FALSE(second.error);
  // The first call was held up and others were refused meanwhile, yet its output must equal that
  // of an undisturbed call.
  EXPECT_TRUE(other == out);
}

TEST(Engine, ASymmetricImageAboutAColumnCentreGivesMirroredHalves) {
  const int cols = 41, rows = 6;
  std::vector<float> image(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Column 20 is the mirror, and an axis of 20.5 is the centre of that column. The formula
      // uses only x * x and |x|, so mirrored columns hold the same bits.
      const double x = c - 20.0;
      image[static_cast<std::size_t>(r) * cols + c] =
          static_cast<float>(1000.0 * std::exp(-x * x / 50.0) + 300.0 * std::exp(-(std::fabs(x) - 12) * (std::fabs(x) - 12) / 3.0) + r);
    }
  settings s;
  s.axis = 20.5;
  std::vector<float> out(image.size());
  engine e;
  const result r = e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0},
                            image_out{out.data(), sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error) << r.error.message;
  // Starts at k = 1, as column 20 is its own mirror image. Equality is exact because both halves
  // have the same input and must go through the same steps.
  for (int row = 0; row < rows; ++row)
    for (int k = 1; k <= 20; ++k)
      EXPECT_EQ(out[static_cast<std::size_t>(row) * cols + 20 - k],
                out[static_cast<std::size_t>(row) * cols + 20 + k])
          << "row " << row << ", " << k << " columns from the axis";
}

TEST(Engine, TheZeroPeelCountsTheRingsItSetToZero) {
  // A row of 0, 0, 100, 0 as one half: the last ring comes out negative.
  const float row[4] = {0, 0, 100, 0};
  float out[4];
  settings s;
  // The axis at the right edge makes the whole row one left half, with column 3 next to the axis.
  s.axis = 4;
  s.peel = peel_choice::zero;
  engine e;
  result r = e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{out, sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.peel, peel_choice::zero);
  // One ring only: the others come out at zero or above and must not be counted.
  EXPECT_EQ(r.zeroed, 1);
  s.peel = peel_choice::by_output;  // values: the linear peel, which zeroes nothing
  r = e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{out, sample_type::f32, 0, 0});
  EXPECT_EQ(r.peel, peel_choice::linear);
  EXPECT_EQ(r.zeroed, 0);
  // The linear peel keeps the negative ring that the zero peel had replaced.
  EXPECT_LT(out[3], 0.0f);
}

// The messages are compared in full, so the limits they quote are tested along with the refusal.
TEST(Engine, AxesTheImageCannotTakeAreRefused) {
  const std::uint16_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float out[8];
  struct axis_case {
    double axis;
    const char* message;  // empty: taken
  };
  // In 8 columns the centres run from 0.5 to 7.5 and the boundaries up to 8, so 8 is taken and 8.5
  // is not. -0.5 is judged as a column centre. 100.7 is refused for its fraction, though it is
  // also far outside.
  const axis_case cases[] = {
      {0.5, ""},
      {7.5, ""},
      {8, ""},
      {8.5, "axis 8.5 is outside the image: a column centre must lie between 0.5 and 7.5"},
      {-0.5, "axis -0.5 is outside the image: a column centre must lie between 0.5 and 7.5"},
      {100.7, "axis 100.7 is neither a column boundary (a whole number) nor a column centre (N.5)"},
      {9, "axis 9 is outside the image: it must lie between 0 and the width, 8"},
      {NAN, "axis nan is not a finite number"},
  };
  engine e;
  for (const axis_case& c : cases) {
    settings s;
    s.axis = c.axis;
    const result r = e.invert(s, image_in{row, sample_type::u16, 8, 1, 0}, image_out{out, sample_type::f32, 0, 0});
    EXPECT_EQ(r.error.message, c.message) << c.axis;
    // Only a refused axis has a setting to blame; for the others the empty message already says
    // there was no fault.
    if (*c.message != '\0') EXPECT_EQ(r.error.setting, setting_name::axis);
  }
}

TEST(Engine, BackgroundIsTakenFromEverySampleBeforeThePeel) {
  const int cols = 80, rows = 40;
  std::vector<float> image(static_cast<std::size_t>(cols) * rows), raised(image.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The bump is centred on boundary 40, the middle of the 80 columns.
      const double x = c + 0.5 - 40.0;
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      // Whole numbers, so that adding the background and taking it off is exact.
      image[i] = static_cast<float>(std::round(2000.0 * std::exp(-x * x / 60.0)));
      // At the outermost columns the bump is 2000 * exp(-26), about 1e-8, which rounds to 0; they
      // hold exactly 37 here.
      raised[i] = image[i] + 37.0f;
    }
  engine e;
  std::vector<float> plain(image.size()), less(image.size()), edge(image.size());
  settings s;
  ASSERT_FALSE(e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0},
                        image_out{plain.data(), sample_type::f32, 0, 0}).error);
  s.background = background_choice::value;
  s.background_value = 37.0;
  result r = e.invert(s, image_in{raised.data(), sample_type::f32, cols, rows, 0},
                      image_out{less.data(), sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.background, 37.0);
  // Exact equality, as both inputs to the peel are the same whole numbers once the 37 is off.
  EXPECT_TRUE(less == plain);
  // The outer columns hold only the background (and a Gaussian tail far
  // below a sample's rounding): the median finds it.
  s.background = background_choice::edge;
  r = e.invert(s, image_in{raised.data(), sample_type::f32, cols, rows, 0},
               image_out{edge.data(), sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error);
  EXPECT_NEAR(r.background, 37.0, 1e-3);
  // The measured background may be off by a small amount, which the peel carries into the values,
  // so these are compared with a tolerance.
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(edge[i], plain[i], 0.05) << i;
  // A background of 0 changes nothing, to the bit.
  s.background = background_choice::value;
  s.background_value = 0.0;
  std::vector<float> zero(image.size());
  ASSERT_FALSE(e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0},
                        image_out{zero.data(), sample_type::f32, 0, 0}).error);
  EXPECT_TRUE(zero == plain);
}

// Leaves the peel at its default, which for values is the linear one, and turns the smoothing off,
// since a smoothed result no longer projects back to the input.
TEST(Engine, TheLinearPeelUnsmoothedLeavesNoResidual) {
  // The projection of the unsmoothed linear peel is the input, to rounding.
  const int cols = 300, rows = 20;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 65535, 4);
  std::vector<std::uint16_t> image(noise.begin(), noise.end());
  // One boundary and one column centre: the halves are 150 and 150 wide, then 150 and 151.
  for (const double axis : {150.0, 149.5}) {
    settings s;
    s.axis = axis;
    s.smooth = false;
    std::vector<float> values(image.size()), residual(image.size());
    image_out to{values.data(), sample_type::f32, 0, 0};
    to.residual = residual.data();
    engine e;
    ASSERT_FALSE(e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0}, to).error);
    // The bound is a fraction of the full scale, 65535 * 1e-5 or about 0.66, because the rounding
    // grows with the size of the samples.
    for (std::size_t i = 0; i < residual.size(); ++i)
      ASSERT_LE(std::fabs(residual[i]), 65535.0 * 1e-5) << "axis " << axis << ", pixel " << i;
  }
}

TEST(Engine, TheUncertaintyMatchesTheSpreadOfNoisyImages) {
  // One two-ring profile, mirrored about the centre of column 40, in 8000
  // rows each with its own Gaussian noise of sigma 3: the spread of each
  // column's values over the rows is what sigma predicts, the column on the
  // axis (the mean of two halves that share its pixel) included.
  const int cols = 81, rows = 8000;
  const double noise = 3.0;
  std::vector<float> image(static_cast<std::size_t>(cols) * rows);
  // The fixed seed gives the same random numbers on every run, so the tolerance below does not
  // fail now and then by chance.
  std::mt19937 random(12);
  // The half added before the division keeps the result strictly between 0 and 1; a 0 would make
  // the logarithm below infinite.
  auto uniform = [&] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x = std::fabs(c - 40.0);
      const double truth = 200.0 * std::exp(-(x - 10) * (x - 10) / 8.0) +
                           120.0 * std::exp(-(x - 28) * (x - 28) / 18.0);
      // The Box-Muller transform: two uniform numbers give one of normal distribution with mean 0
      // and spread 1, which the next line multiplies by the noise.
      const double gauss = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
      image[static_cast<std::size_t>(r) * cols + c] = static_cast<float>(truth + noise * gauss);
    }
  for (const bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smoothed" : "unsmoothed");
    settings s;
    s.axis = 40.5;
    s.smooth = smooth;
    s.noise = noise_model::constant;
    s.noise_sigma = noise;
    std::vector<float> values(image.size()), sigma(image.size());
    image_out to{values.data(), sample_type::f32, 0, 0};
    to.sigma = sigma.data();
    engine e;
    const result r = e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0}, to);
    ASSERT_FALSE(r.error) << r.error.message;
    for (int c = 0; c < cols; ++c) {
      // Two passes, the mean first and then the squares about it, which loses less to rounding
      // than subtracting two large sums.
      double sum = 0.0, squares = 0.0;
      for (int row = 0; row < rows; ++row) sum += values[static_cast<std::size_t>(row) * cols + c];
      const double mean = sum / rows;
      for (int row = 0; row < rows; ++row) {
        const double d = values[static_cast<std::size_t>(row) * cols + c] - mean;
        squares += d * d;
      }
      const double spread = std::sqrt(squares / (rows - 1));
      // A spread measured over 8000 rows is itself uncertain by about 1 / sqrt(2 * 7999), or 0.8
      // percent, so the 5 percent allowed is some six times that.
      EXPECT_NEAR(sigma[c] / spread, 1.0, 0.05) << "column " << c;
      // With constant noise the uncertainty does not depend on the samples, so the first and last
      // rows must agree to the bit. That is also why the first row can stand for the column.
      EXPECT_EQ(sigma[c], sigma[static_cast<std::size_t>(rows - 1) * cols + c]);
    }
  }
}

TEST(Engine, AnUncertaintyTheSettingsCannotGiveIsRefused) {
  const std::uint16_t row[6] = {1, 2, 3, 3, 2, 1};
  float values[6], sigma[6];
  std::uint16_t samples[6];
  struct refusal {
    const char* name;
    noise_model model;
    peel_choice peel;
    bool as_samples;
  };
  // Each case has one obstacle and is otherwise in order. The zero peel is among them because
  // cutting at zero is not linear, so no fixed set of coefficients carries the noise through it.
  const refusal cases[] = {
      {"no_noise_model", noise_model::none, peel_choice::by_output, false},
      {"zero_peel", noise_model::poisson, peel_choice::zero, false},
      {"samples", noise_model::poisson, peel_choice::linear, true},
  };
  engine e;
  for (const refusal& c : cases) {
    settings s;
    s.noise = c.model;
    s.peel = c.peel;
    image_out to = c.as_samples ? image_out{samples, sample_type::u16, 0, 0}
                                : image_out{values, sample_type::f32, 0, 0};
    to.sigma = sigma;
    const result r = e.invert(s, image_in{row, sample_type::u16, 6, 1, 0}, to);
    EXPECT_EQ(r.error.kind, fault_kind::bad_settings) << c.name;
    // The blame goes to the noise setting in all three cases, even where the peel or the output
    // type stands in the way.
    EXPECT_EQ(r.error.setting, setting_name::noise) << c.name;
  }
  settings s;
  s.noise = noise_model::poisson;
  // A negative gain would give the samples a negative variance.
  s.gain = -1.0;
  EXPECT_EQ(check_settings(s, false, nullptr).setting, setting_name::noise);
}

TEST(Engine, TheProjectionOfTheUnsmoothedLinearPeelIsTheImage) {
  const int cols = 120, rows = 30;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 1000, 17);
  std::vector<float> image(noise.begin(), noise.end());
  for (const double axis : {60.0, 59.5, 10.5}) {
    SCOPED_TRACE(axis);
    settings s;
    s.axis = axis;
    s.smooth = false;
    // Neither value is the default, so the projection has to undo the scale of the inversion and
    // not just its peel.
    s.pixsize = 0.05f;
    s.factor = 3.0f;
    engine e;
    std::vector<float> values(image.size()), back(image.size());
    ASSERT_FALSE(e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0},
                          image_out{values.data(), sample_type::f32, 0, 0}).error);
    const result r = e.project(s, image_in{values.data(), sample_type::f32, cols, rows, 0},
                               image_out{back.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(r.error) << r.error.message;
    // The samples reach 1000, so 1e-3 is about one part in a million, near the limit of single
    // precision.
    for (std::size_t i = 0; i < image.size(); ++i)
      ASSERT_NEAR(back[i], image[i], 1e-3) << "column " << i % cols;
  }
  // Only values come out of a projection.
  std::vector<std::uint16_t> samples(image.size());
  engine e;
  EXPECT_EQ(e.project(settings{}, image_in{image.data(), sample_type::f32, cols, rows, 0},
                      image_out{samples.data(), sample_type::u16, 0, 0})
                .error.kind,
            fault_kind::bad_settings);
}

TEST(Engine, DistributionsOfASliceWithItsCentreRowFound) {
  // A ring of radius 20 with beta2 = 2 (all along the axis), centred on the
  // centre of column 40 and of row 30.
  const int cols = 81, rows = 61;
  std::vector<float> slice(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The axis runs along y, so the cosine is y / radius; at the centre the radius is 0 and the
      // cosine is set to 0 to avoid dividing by it.
      const double x = c - 40.0, y = r - 30.0, radius = std::sqrt(x * x + y * y);
      const double cosine = radius > 0 ? y / radius : 0.0;
      // With beta2 = 2 the angular part comes to 3 * cosine^2: 3 along the axis and 0 across it.
      slice[static_cast<std::size_t>(r) * cols + c] = static_cast<float>(
          std::exp(-(radius - 20) * (radius - 20) / 4.5) * (1.0 + 2.0 * 0.5 * (3 * cosine * cosine - 1)));
    }
  distribution_settings s;
  s.axis = 40.5;
  s.row_auto = true;
  distributions d;
  slice_in in;
  in.values = slice.data();
  in.rows = rows;
  in.cols = cols;
  // The range reaches 3 to either side of the ring at radius 20, which is two of its standard
  // deviations of 1.5.
  const fault f = measure_distributions(in, s, {{17.0, 23.0}}, &d);
  ASSERT_FALSE(f) << f.message;
  // 30.5 is the centre of row 30, in the same convention as the axis across the columns.
  EXPECT_EQ(d.row, 30.5);
  ASSERT_EQ(d.ranges.size(), 1u);
  EXPECT_NEAR(d.ranges[0].beta2, 2.0, 0.01);
  EXPECT_NEAR(d.ranges[0].beta4, 0.0, 0.01);
  // Entry 20 is read below, so the arrays have to reach at least that far.
  ASSERT_GT(d.intensity.size(), 20u);
  EXPECT_NEAR(d.beta2[20], 2.0, 0.01);
  // A slice with no mirror row is refused, and the reason says so.
  std::vector<float> ramp(slice.size());
  // i / cols is a whole-number division that gives the row, so row r holds 3 * r * r: it rises all
  // the way down and has no row to mirror about.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / cols) * (i / cols) * 3.0f;
  in.values = ramp.data();
  EXPECT_EQ(measure_distributions(in, s, {}, &d).kind, fault_kind::no_axis);
}

TEST(Engine, RowsBeforeAValueThatIsNotFiniteKeepTheirResidualAndUncertainty) {
  // The rows before the one that holds NaN are delivered; their residual and
  // sigma are those of the image cut there, call after call on one engine.
  const int cols = 30, rows = 12, bad_row = 5;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 900, 3);
  std::vector<float> image(noise.begin(), noise.end());
  image[static_cast<std::size_t>(bad_row) * cols + 7] = NAN;
  settings s;
  s.axis = 15;
  s.noise = noise_model::constant;
  s.noise_sigma = 2.0;
  // Fills both outputs with -1 before the call and always makes them the size of the full image,
  // also when image_rows cuts the image short, so the results can be compared by position.
  auto call = [&](engine* e, int image_rows, std::vector<float>* residual, std::vector<float>* sigma) {
    std::vector<float> values(image.size());
    residual->assign(image.size(), -1.0f);
    sigma->assign(image.size(), -1.0f);
    image_out to{values.data(), sample_type::f32, 0, 0};
    to.residual = residual->data();
    to.sigma = sigma->data();
    return e->invert(s, image_in{image.data(), sample_type::f32, cols, image_rows, 0}, to);
  };
  std::vector<float> want_residual, want_sigma;
  // The reference comes from an image of five rows, 0 to 4, which ends just before the NaN.
  engine cut;
  ASSERT_FALSE(call(&cut, bad_row, &want_residual, &want_sigma).error);
  // In bytes: 5 rows of 30 floats make 600. What lies beyond them is not compared.
  const std::size_t kept = static_cast<std::size_t>(bad_row) * cols * sizeof(float);
  for (const int threads : {1, 7}) {
    s.threads = threads;
    engine e;
    // The second call runs on an engine whose last call failed, so residual or sigma rows kept
    // from that call would show here.
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", call " + std::to_string(n));
      std::vector<float> residual, sigma;
      const result r = call(&e, rows, &residual, &sigma);
      EXPECT_EQ(r.error.kind, fault_kind::input);
      // An assertion, because the comparisons below make sense only if those five rows were
      // delivered.
      ASSERT_EQ(r.rows_done, bad_row);
      EXPECT_EQ(std::memcmp(residual.data(), want_residual.data(), kept), 0);
      EXPECT_EQ(std::memcmp(sigma.data(), want_sigma.data(), kept), 0);
    }
  }
}

TEST(Engine, TheEdgeBackgroundLeavesOutValuesThatAreNotFinite) {
  // Edge columns 0 and 19 hold 1 .. 9 and 11 .. 19, but for a NaN in row 4
  // and an infinity in row 6: the median of the 16 finite values is 10. The
  // image fails at row 5, the four rows before it taken less 10.
  const int cols = 20, rows = 9;
  std::vector<float> image(static_cast<std::size_t>(cols) * rows, 100.0f);
  for (int r = 0; r < rows; ++r) {
    // Row r holds r + 1 on the left edge and r + 11 on the right.
    image[static_cast<std::size_t>(r) * cols] = static_cast<float>(r + 1);
    image[static_cast<std::size_t>(r) * cols + cols - 1] = static_cast<float>(r + 11);
  }
  // Takes out the 5 on the left and, with the next line, the 17 on the right. The middle two of
  // the 16 left are 9 and 11, which gives 10. Counting the infinity as a value would give 11.
  image[4 * cols] = NAN;
  image[6 * cols + cols - 1] = INFINITY;
  settings s;
  s.background = background_choice::edge;
  std::vector<float> values(image.size());
  engine e;
  const result r = e.invert(s, image_in{image.data(), sample_type::f32, cols, rows, 0},
                            image_out{values.data(), sample_type::f32, 0, 0});
  EXPECT_EQ(r.error.kind, fault_kind::input);
  // Row index 4 holds the NaN, so rows 0 to 3 are done. The infinity in row index 6 is not
  // reached, but it still had to be left out of the median.
  EXPECT_EQ(r.rows_done, 4);
  EXPECT_EQ(r.background, 10.0);
}

}  // namespace
}  // namespace korvind
