// The engine library called in process, as a program of its own would call
// it: the command line's bytes from engines on several threads at once,
// faults that leave the engine usable, many calls in flat memory, and the
// input and output types.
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

struct cli_case {
  const char* name;
  int cols, rows;
  unsigned maxval;
  std::vector<std::string> args;
  settings s;
};

std::vector<cli_case> cli_cases() {
  std::vector<cli_case> cases;
  settings clipped;
  clipped.factor = 3.0f;
  clipped.threads = 3;
  cases.push_back({"clipped_samples_on_three_threads", 300, 200, 65535,
                   {"-factor", "3", "-threads", "3"}, clipped});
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
  settings linear;
  linear.linear = true;
  linear.threads = 2;
  cases.push_back({"linear_peel", 180, 90, 255, {"-linear", "-threads", "2"}, linear});
  return cases;
}

std::vector<std::uint32_t> image_samples(const cli_case& c) {
  return random_samples(static_cast<std::size_t>(c.cols) * c.rows, c.maxval,
                        static_cast<std::uint32_t>(c.cols));
}

// What the engine gives for the case, as 32-bit samples.
std::vector<std::uint32_t> engine_samples(engine* e, const cli_case& c, result* r) {
  const std::vector<std::uint32_t> in = image_samples(c);
  std::vector<std::uint16_t> in16(in.begin(), in.end());
  std::vector<std::uint16_t> out(in.size(), 0xdead);
  image_in image{in16.data(), sample_type::u16, c.cols, c.rows, 0};
  image_out to;
  to.data = out.data();
  to.type = sample_type::u16;
  to.maxval = c.maxval;
  *r = e->invert(c.s, image, to);
  return std::vector<std::uint32_t>(out.begin(), out.end());
}

TEST(Engine, TwoEnginesOnTwoThreadsGiveTheCommandLinesBytes) {
  const std::vector<cli_case> cases = cli_cases();
  std::vector<std::vector<std::uint32_t>> expected;
  for (const cli_case& c : cases) {
    const run_result run = run_program(c.args, make_pgm(c.cols, c.rows, c.maxval, image_samples(c)));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    expected.push_back(pgm_samples(run.out, c.cols, c.rows, c.maxval));
    ASSERT_FALSE(expected.back().empty()) << c.name;
  }
  // Each thread runs every case several times on its own engine, in a
  // different order from the other, so tables and pools change under way.
  std::vector<std::string> failures[2];
  auto run_all = [&](int who) {
    engine e;
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::size_t k = who == 0 ? i : cases.size() - 1 - i;
        result r;
        const std::vector<std::uint32_t> got = engine_samples(&e, cases[k], &r);
        if (r.error) failures[who].push_back(std::string(cases[k].name) + ": " + r.error.message);
        else if (got != expected[k]) failures[who].push_back(std::string(cases[k].name) + ": differs");
      }
    }
  };
  std::thread other(run_all, 1);
  run_all(0);
  other.join();
  for (const auto& list : failures)
    for (const std::string& f : list) ADD_FAILURE() << f;
}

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
    const std::size_t header = 10 + (static_cast<unsigned char>(run.out[8]) |
                                     static_cast<unsigned char>(run.out[9]) << 8);
    const std::size_t count = static_cast<std::size_t>(c.cols) * c.rows;
    ASSERT_EQ(run.out.size(), header + 4 * count);

    const std::vector<std::uint32_t> in = image_samples(c);
    std::vector<std::uint16_t> in16(in.begin(), in.end());
    std::vector<float> values(count);
    engine e;
    const result r = e.invert(c.s, image_in{in16.data(), sample_type::u16, c.cols, c.rows, 0},
                              image_out{values.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(r.error) << r.error.message;
    EXPECT_EQ(std::memcmp(values.data(), run.out.data() + header, 4 * count), 0);
  }
}

// A source that hands rows from memory and fails at one row.
class failing_source : public row_source {
 public:
  failing_source(const std::vector<std::uint16_t>& rows, int cols, int fail_at)
      : rows_(rows), cols_(cols), fail_at_(fail_at) {}
  int next_rows(int top, int count, rows_in* block, fault* error) override {
    const int n = std::min(count, fail_at_ - top);
    if (n <= 0) {
      error->kind = fault_kind::input;
      error->message = "input ends before the end of the row";
      return 0;
    }
    block->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    block->type = sample_type::u16;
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
  keeping_sink(int cols, int rows, int refuse_after)
      : cols_(cols), rows_(static_cast<std::size_t>(cols) * rows), refuse_after_(refuse_after) {}
  sample_type out_type() const override { return sample_type::u32; }
  std::uint32_t out_maxval() const override { return 65535; }
  int place_rows(int top, int count, rows_out* where) override {
    where->data = rows_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(cols_);
    where->stride = cols_ * 4;
    return count;
  }
  fault rows_done(int top, int n) override {
    done_ = top + n;
    if (done_ <= refuse_after_) return fault{};
    fault f;
    f.kind = fault_kind::output;
    f.place = fault_place::run;
    f.message = "cannot write the output image: No space left on device";
    return f;
  }
  int done_ = 0;

 private:
  int cols_;
  std::vector<std::uint32_t> rows_;
  int refuse_after_;
};

TEST(Engine, AFaultReturnsItsErrorAndTheNextImageIsRight) {
  const cli_case c = cli_cases()[0];
  engine e;
  result good;
  const std::vector<std::uint32_t> first = engine_samples(&e, c, &good);
  ASSERT_FALSE(good.error) << good.error.message;

  settings bad = c.s;
  bad.axis = 301;
  result r;
  engine_samples(&e, {c.name, c.cols, c.rows, c.maxval, {}, bad}, &r);
  EXPECT_EQ(r.error.kind, fault_kind::bad_settings);
  EXPECT_EQ(r.error.message, "axis 301 is outside the image: it must lie between 0 and the width, 300");
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // A row that cannot be read: the rows before it reach the sink first.
  const std::vector<std::uint32_t> in = image_samples(c);
  const std::vector<std::uint16_t> in16(in.begin(), in.end());
  failing_source source(in16, c.cols, 150);
  keeping_sink sink(c.cols, c.rows, c.rows);
  r = e.invert(c.s, c.cols, c.rows, source, sink);
  EXPECT_EQ(r.error.kind, fault_kind::input);
  EXPECT_EQ(r.error.place, fault_place::row);
  EXPECT_EQ(r.error.message, "row 151 of 200: input ends before the end of the row");
  EXPECT_EQ(r.rows_done, 150);
  EXPECT_EQ(sink.done_, 150);
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // The output refuses: the workers stop, and the sink's words come back.
  failing_source whole(in16, c.cols, c.rows);
  keeping_sink refusing(c.cols, c.rows, 0);
  r = e.invert(c.s, c.cols, c.rows, whole, refusing);
  EXPECT_EQ(r.error.kind, fault_kind::output);
  EXPECT_EQ(r.error.message, "cannot write the output image: No space left on device");
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);

  // Cancelled after the first window.
  call_hooks hooks;
  int asked = 0;
  hooks.cancel = [&] { return ++asked >= 1; };
  std::vector<std::uint16_t> out(in.size());
  image_out to{out.data(), sample_type::u16, 0, c.maxval};
  r = e.invert(c.s, image_in{in16.data(), sample_type::u16, c.cols, c.rows, 0}, to, hooks);
  EXPECT_EQ(r.error.kind, fault_kind::cancelled);
  EXPECT_LT(r.rows_done, c.rows);
  EXPECT_TRUE(engine_samples(&e, c, &r) == first);
  EXPECT_FALSE(r.error);
}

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
  std::vector<std::uint16_t> in(200 * 40);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint16_t>(i * 7919 % 4096);
  std::vector<float> out(in.size());
  std::size_t after_warm_up = 0;
  for (int call = 0; call < 1000; ++call) {
    // Widths change every call, so tables are dropped and built again.
    const int cols = 120 + call % 5 * 20;
    s.axis = call % 3 == 0 ? 0 : cols / 3;
    const result r = e.invert(s, image_in{in.data(), sample_type::u16, cols, 40, 0},
                              image_out{out.data(), sample_type::f32, 0, 0});
    ASSERT_FALSE(r.error) << r.error.message;
    if (call == 99) after_warm_up = live_heap_bytes();
  }
  const std::size_t at_end = live_heap_bytes();
  EXPECT_LT(at_end, after_warm_up + 65536) << after_warm_up << " then " << at_end;
}

TEST(Engine, EveryInputTypeAndStrideGivesTheSameRows) {
  const int cols = 70, rows = 9, pad = 3;
  const std::vector<std::uint32_t> samples = random_samples(cols * rows, 255, 11);
  settings s;
  s.axis = 30;
  std::vector<std::vector<std::uint32_t>> outputs;
  auto run = [&](sample_type type, auto zero) {
    using T = decltype(zero);
    std::vector<T> in(static_cast<std::size_t>(cols + pad) * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        in[static_cast<std::size_t>(r) * (cols + pad) + c] =
            static_cast<T>(samples[static_cast<std::size_t>(r) * cols + c]);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(cols + 1) * rows);
    engine e;
    const result r = e.invert(s, image_in{in.data(), type, cols, rows,
                                          static_cast<std::ptrdiff_t>((cols + pad) * sizeof(T))},
                              image_out{out.data(), sample_type::u32, (cols + 1) * 4, 65535});
    EXPECT_FALSE(r.error) << r.error.message;
    outputs.push_back(out);
  };
  run(sample_type::u8, std::uint8_t{0});
  run(sample_type::u16, std::uint16_t{0});
  run(sample_type::u32, std::uint32_t{0});
  run(sample_type::f32, 0.0f);
  run(sample_type::f64, 0.0);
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
  s.side = sides::left;
  r = e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{values, sample_type::f32, 0, 0});
  ASSERT_FALSE(r.error);
  e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{wide, sample_type::f64, 0, 0});
  s.factor = 2.0f;
  e.invert(s, image_in{row, sample_type::f32, 4, 1, 0}, image_out{doubled, sample_type::f32, 0, 0});
  EXPECT_EQ(values[2], 100.0f);
  EXPECT_EQ(values[3], 100.0f);
  for (int k = 0; k < 2; ++k) {
    // About pi/16 of the sample, and exactly twice as much at twice the factor.
    EXPECT_NEAR(values[k], (k == 0 ? 1924.0 : 561.0) * M_PI / 16.0, 0.3);
    EXPECT_EQ(doubled[k], 2.0f * values[k]);
    EXPECT_EQ(wide[k], static_cast<double>(values[k]));
  }
}

TEST(Engine, FindsTheAxisAsACallOfItsOwn) {
  // A bump mirrored about boundary 37 of 90 columns, a little noise on top.
  const int cols = 90, rows = 40;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(cols) * rows);
  const std::vector<std::uint32_t> noise = random_samples(image.size(), 6, 5);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x = c + 0.5 - 37.0;
      image[static_cast<std::size_t>(r) * cols + c] = static_cast<std::uint16_t>(
          2000.0 * std::exp(-x * x / 60.0) + 500.0 * std::exp(-(std::fabs(x) - 20) * (std::fabs(x) - 20) / 8.0) +
          noise[static_cast<std::size_t>(r) * cols + c]);
    }
  const image_in in{image.data(), sample_type::u16, cols, rows, 0};
  const axis_finding f = find_axis(in);
  ASSERT_TRUE(f.found) << f.why;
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
  EXPECT_EQ(r.finding.centre, f.centre);
  failing_source source(image, cols, rows);
  keeping_sink sink(cols, rows, rows);
  r = e.invert(s, cols, rows, source, sink);
  EXPECT_EQ(r.axis, 37);

  // The same whole numbers as floats: the same finding.
  std::vector<float> floats(image.begin(), image.end());
  const axis_finding as_floats = find_axis(image_in{floats.data(), sample_type::f32, cols, rows, 0});
  EXPECT_EQ(as_floats.axis, f.axis);
  EXPECT_EQ(as_floats.centre, f.centre);
  std::vector<std::uint16_t> flat(image.size(), 7);
  r = e.invert(s, image_in{flat.data(), sample_type::u16, cols, rows, 0},
               image_out{out.data(), sample_type::u32, 0, 0});
  EXPECT_EQ(r.error.kind, fault_kind::no_axis);
  EXPECT_EQ(r.error.message, "cannot find the axis: the image is flat; give it with -axis N");
}

}  // namespace
}  // namespace korvind
