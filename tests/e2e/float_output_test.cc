// -format npy and -format tiff end to end: the values against the analytic
// truth (physical units, no rescaling), bit for bit against the reference
// peel and the float formula, the files' structure as a reader walks it, and
// what a failure leaves behind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/output_values.h"
#include "inversion/path_table.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

constexpr double pi = 3.14159265358979323846;

std::uint32_t u16(const std::string& b, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return byte(at) | byte(at + 1) << 8;
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | u16(b, at + 2) << 16;
}

float f32(const std::string& b, std::size_t at) {
  const std::uint32_t u = u32(b, at);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

struct float_image {
  int rows = 0;
  int cols = 0;
  std::vector<float> values;
};

// The NPY arrays of a stream, one after another; a malformed one ends the
// list with a failure.
std::vector<float_image> read_npy_stream(const std::string& b) {
  std::vector<float_image> images;
  std::size_t at = 0;
  while (at < b.size()) {
    EXPECT_EQ(b.compare(at, 8, std::string("\x93NUMPY\x01\x00", 8)), 0) << "at " << at;
    const std::size_t length = u16(b, at + 8);
    const std::string dict = b.substr(at + 10, length);
    EXPECT_EQ((10 + length) % 64, 0u);
    EXPECT_EQ(dict.back(), '\n');
    float_image image;
    const std::size_t shape = dict.find("'shape': (");
    EXPECT_EQ(dict.compare(0, 48, "{'descr': '<f4', 'fortran_order': False, 'shape'"), 0) << dict;
    if (shape == std::string::npos ||
        std::sscanf(dict.c_str() + shape, "'shape': (%d, %d)", &image.rows, &image.cols) != 2) {
      ADD_FAILURE() << dict;
      break;
    }
    at += 10 + length;
    const std::size_t count =
        static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
    if (b.size() < at + 4 * count) {
      ADD_FAILURE() << "array cut short";
      break;
    }
    for (std::size_t i = 0; i < count; ++i) image.values.push_back(f32(b, at + 4 * i));
    at += 4 * count;
    images.push_back(image);
  }
  return images;
}

// The pages of a little-endian TIFF, read as a baseline reader does: the
// directory chain from the header, each page's strips in order. Checks the
// tags a float image needs on the way.
std::vector<float_image> read_tiff(const std::string& b) {
  std::vector<float_image> pages;
  if (b.size() < 8 || b.compare(0, 4, std::string("II*\0", 4)) != 0) {
    ADD_FAILURE() << "no little-endian TIFF header";
    return pages;
  }
  std::uint32_t next = u32(b, 4);
  while (next != 0) {
    if (next % 2 != 0 || next + 2 > b.size()) {
      ADD_FAILURE() << "directory offset " << next << " beyond the file's " << b.size() << " bytes";
      break;
    }
    const std::uint32_t entries = u16(b, next);
    std::vector<std::uint32_t> offsets, counts;
    std::uint32_t width = 0, length = 0, bits = 0, format = 0, spp = 0, compression = 0;
    std::uint32_t previous_tag = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::size_t at = next + 2 + 12 * e;
      const std::uint32_t tag = u16(b, at), type = u16(b, at + 2), count = u32(b, at + 4);
      EXPECT_GT(tag, previous_tag) << "tags out of order";
      previous_tag = tag;
      const auto value = [&](std::uint32_t i) {
        const std::size_t size = type == 3 ? 2 : 4;
        const std::size_t where = count * size <= 4 ? at + 8 : u32(b, at + 8);
        return size == 2 ? u16(b, where + 2 * i) : u32(b, where + 4 * i);
      };
      if (tag == 256) width = value(0);
      if (tag == 257) length = value(0);
      if (tag == 258) bits = value(0);
      if (tag == 259) compression = value(0);
      if (tag == 277) spp = value(0);
      if (tag == 339) format = value(0);
      if (tag == 273)
        for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(value(i));
      if (tag == 279)
        for (std::uint32_t i = 0; i < count; ++i) counts.push_back(value(i));
    }
    EXPECT_EQ(bits, 32u);
    EXPECT_EQ(format, 3u);
    EXPECT_EQ(spp, 1u);
    EXPECT_EQ(compression, 1u);
    EXPECT_EQ(offsets.size(), counts.size());
    float_image page;
    page.cols = static_cast<int>(width);
    page.rows = static_cast<int>(length);
    for (std::size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
      EXPECT_EQ(counts[s] % 4, 0u);
      EXPECT_LE(static_cast<std::size_t>(offsets[s]) + counts[s], b.size());
      for (std::uint32_t i = 0; i + 4 <= counts[s] && offsets[s] + i + 4 <= b.size(); i += 4)
        page.values.push_back(f32(b, offsets[s] + i));
    }
    EXPECT_EQ(page.values.size(), static_cast<std::size_t>(width) * length);
    pages.push_back(page);
    next = u32(b, next + 2 + 12 * entries);
  }
  return pages;
}

std::vector<float_image> read_stream(const std::string& format, const std::string& b) {
  return format == "npy" ? read_npy_stream(b) : read_tiff(b);
}

// The run's values of image 0 in a format, through a pipe.
run_result run_format(std::vector<std::string> args, const std::string& input) {
  run_options o;
  o.args = std::move(args);
  o.input = input;
  o.out = output_to::pipe;
  o.pipe_read_limit = std::size_t{1} << 30;
  return run_program_with(o);
}

// Radial profiles with an exact projection: f(r), and its full line
// integral P(x) at distance x from the axis, all in pixels.
struct profile {
  const char* name;
  double (*f)(double r);
  double (*projection)(double x);
};

constexpr double sigma = 110.0;  // pixels, of a half-width of 500
constexpr double radius = 480.0;

const profile profiles[] = {
    {"gaussian", [](double r) { return std::exp(-r * r / (2 * sigma * sigma)); },
     [](double x) { return std::sqrt(2 * pi) * sigma * std::exp(-x * x / (2 * sigma * sigma)); }},
    // (1 - r^2/R^2)^2 inside R projects to 16 R / 15 (1 - x^2/R^2)^(5/2).
    {"quadratic_cap",
     [](double r) { return r < radius ? std::pow(1 - r * r / (radius * radius), 2) : 0.0; },
     [](double x) {
       return x < radius ? 16 * radius / 15 * std::pow(1 - x * x / (radius * radius), 2.5) : 0.0;
     }},
};

// The float output is factor * f at the ring centres, in input units per mm,
// with no rescaling: 1000 columns about the middle, both halves, the
// projection computed exactly and rounded to 16-bit samples.
TEST(FloatOutput, MatchesAnalyticProfilesInPhysicalUnits) {
  const int cols = 1000, axis = 500;
  struct setting {
    const char* pixsize;
    const char* factor;
  };
  for (const setting s : {setting{"0.1", "1"}, setting{"0.05", "2.5"}}) {
    const double pixsize = static_cast<double>(std::strtof(s.pixsize, nullptr));
    const double factor = static_cast<double>(std::strtof(s.factor, nullptr));
    std::vector<std::uint32_t> samples;
    std::vector<double> amplitude;  // input units per unit of f, per row
    for (const profile& p : profiles) {
      // The peak of the row at 60000 of 65535: P in samples = a * P(x) * pixsize.
      const double a = 60000.0 / (p.projection(0.5) * pixsize);
      amplitude.push_back(a);
      for (int c = 0; c < cols; ++c) {
        const double x = std::fabs(c + 0.5 - axis);
        samples.push_back(static_cast<std::uint32_t>(std::lround(a * p.projection(x) * pixsize)));
      }
    }
    for (const std::string format : {"npy", "tiff"}) {
      const std::string input = make_pgm(cols, 2, 65535, samples);
      const run_result r =
          run_format({"-format", format, "-pixsize", s.pixsize, "-factor", s.factor}, input);
      ASSERT_EQ(r.status, 0) << r.err;
      // The axis found from the image is the middle: the same bytes.
      const run_result found = run_format(
          {"-axis", "auto", "-format", format, "-pixsize", s.pixsize, "-factor", s.factor}, input);
      EXPECT_EQ(found.status, 0) << found.err;
      EXPECT_TRUE(found.out == r.out) << "-axis auto";
      const std::vector<float_image> images = read_stream(format, r.out);
      ASSERT_EQ(images.size(), 1u);
      ASSERT_EQ(images[0].values.size(), 2u * cols);
      for (std::size_t row = 0; row < 2; ++row) {
        const profile& p = profiles[row];
        double peak = 0, squares = 0;
        int count = 0;
        for (int m = 0; m < axis; ++m)
          peak = std::max(peak, factor * amplitude[row] * p.f(m + 0.5));
        for (int side = 0; side < 2; ++side) {
          for (int m = 0; m < axis; ++m) {
            const double r_rel = (m + 0.5) / axis;
            if (r_rel < 0.05 || r_rel > 0.95) continue;
            const int col = side == 0 ? axis - 1 - m : axis + m;
            const double truth = factor * amplitude[row] * p.f(m + 0.5);
            const double got =
                static_cast<double>(images[0].values[row * cols + static_cast<std::size_t>(col)]);
            squares += (got - truth) * (got - truth);
            ++count;
          }
        }
        const double rms = std::sqrt(squares / count) / peak;
        std::printf("%s, %s, -pixsize %s -factor %s: RMS error %.4f %% of the peak\n", p.name,
                    format.c_str(), s.pixsize, s.factor, 100 * rms);
        EXPECT_LT(rms, 0.001) << p.name << " " << format;
      }
    }
  }
}

// Every value is the reference peel's ring value times the side's scale in
// double, rounded once to float; a side left out carries its input samples.
// The float formats take the linear peel unless the zero peel is asked for.
// Odd widths, one thread and more threads than cores,
// both formats, several images in one stream.
TEST(FloatOutput, BitForBitTheFormulaOnTheReferencePeel) {
  struct image_case {
    int cols, rows;
  };
  // The axis is half the width, rounded down: odd widths have unequal halves.
  const image_case images[] = {{37, 70}, {64, 3}, {1, 5}, {9, 130}};
  struct option_case {
    std::vector<std::string> args;
    bool left_on, right_on;
    float pixsize, factor;
    bool zero_peel;
  };
  const option_case options[] = {
      {{}, true, true, 0.1f, 1.0f, false},
      {{"-pixsize", "0.037", "-factor", "-3.5"}, true, true, 0.037f, -3.5f, false},
      {{"-left", "-factor", "7", "-peel", "zero"}, true, false, 0.1f, 7.0f, true},
      {{"-right", "-peel", "zero"}, false, true, 0.1f, 1.0f, true},
      {{"-linear"}, true, true, 0.1f, 1.0f, false},
  };
  for (const option_case& o : options) {
    std::string input;
    std::vector<std::vector<float>> expected;
    std::uint32_t seed = 3;
    for (const image_case& im : images) {
      const std::vector<std::uint32_t> samples =
          random_samples(static_cast<std::size_t>(im.cols) * im.rows, 65535, ++seed);
      input += make_pgm(im.cols, im.rows, 65535, samples);
      const int axis = im.cols / 2;
      const int widths[2] = {axis, im.cols - axis};
      std::vector<float> values(samples.size());
      for (int row = 0; row < im.rows; ++row) {
        const std::uint32_t* in = samples.data() + static_cast<std::size_t>(row) * im.cols;
        float* out = values.data() + static_cast<std::size_t>(row) * im.cols;
        for (int side = 0; side < 2; ++side) {
          const int n = widths[side];
          std::vector<float> work(static_cast<std::size_t>(n));
          for (int k = 0; k < n; ++k)
            work[k] = static_cast<float>(side == 0 ? in[k] : in[im.cols - 1 - k]);
          const bool on = side == 0 ? o.left_on : o.right_on;
          if (on && n > 0) {
            std::vector<double> table(static_cast<std::size_t>(n) * n), scratch(n);
            build_path_table(table.data(), n);
            if (o.zero_peel)
              invert_half_row(work.data(), n, table.data(), scratch.data());
            else
              invert_half_row_linear(work.data(), n, table.data(), scratch.data());
          }
          const double scale = side_value_scale(on, o.pixsize, o.factor);
          for (int k = 0; k < n; ++k)
            out[side == 0 ? k : im.cols - 1 - k] = output_value(work[k], scale);
        }
      }
      expected.push_back(values);
    }
    for (const std::string format : {"npy", "tiff"}) {
      for (const char* threads : {"1", "3"}) {
        std::vector<std::string> args = o.args;
        for (const char* a : {"-all", "-threads", threads, "-format"}) args.push_back(a);
        args.push_back(format);
        const run_result r = run_format(args, input);
        SCOPED_TRACE(format + " -threads " + threads + " " + (o.args.empty() ? "" : o.args[0]));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<float_image> got = read_stream(format, r.out);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].cols, images[i].cols);
          EXPECT_EQ(got[i].rows, images[i].rows);
          ASSERT_EQ(got[i].values.size(), expected[i].size());
          EXPECT_EQ(
              std::memcmp(got[i].values.data(), expected[i].data(), 4 * got[i].values.size()), 0)
              << "image " << i + 1;
        }
      }
    }
  }
}

// What a failure leaves: every complete image and row readable, and a
// message that names the image.
TEST(FloatOutput, FailuresLeaveCompleteImagesAndRows) {
  const std::vector<std::uint32_t> samples = random_samples(20, 255, 9);
  const std::string good = make_pgm(5, 4, 255, samples);
  // The same image cut after two of its four rows.
  const std::string cut = good.substr(0, good.size() - 10);
  struct failure_case {
    const char* name;
    std::string input;
    const char* format;
    int status;
    std::vector<int> rows;  // of each image readable afterwards
    const char* err;
  };
  // 4 x 268435456 floats are 4 GiB: refused before a row is read.
  const std::string huge = "P5\n4 268435456\n255\n";
  const failure_case cases[] = {
      {"bad_third_header_tiff", good + good + "P6\n", "tiff", 1, {4, 4},
       "korvind: image 3: bad PGM header"},
      {"bad_third_header_npy", good + good + "P6\n", "npy", 1, {4, 4},
       "korvind: image 3: bad PGM header"},
      {"third_image_cut_short_tiff", good + good + cut, "tiff", 1, {4, 4, 2},
       "korvind: image 3, row 3 of 4: input ends before the end of the row"},
      {"third_image_without_rows_tiff", good + good + "P5\n5 4\n255\n", "tiff", 1, {4, 4},
       "korvind: image 3, row 1 of 4: input ends"},
      {"one_image_cut_short_tiff", cut, "tiff", 1, {2}, "korvind: image 1, row 3 of 4"},
      {"past_4_gib_tiff", good + huge, "tiff", 1, {4},
       "korvind: image 2: the 4 x 268435456 image would take the TIFF output past 4 GiB"},
      {"one_image_past_4_gib", huge, "tiff", 1, {},
       "korvind: image 1: the 4 x 268435456 image would take the TIFF output past 4 GiB"},
      {"empty_image_tiff", good + "P5\n0 3\n255\n", "tiff", 1, {4},
       "korvind: image 2: a TIFF page cannot hold an image of 0 x 3 pixels"},
      {"empty_image_npy", good + "P5\n0 3\n255\n", "npy", 0, {4, 3}, ""},
  };
  const std::vector<float_image> whole = read_stream("npy", run_format({"-format", "npy"}, good).out);
  ASSERT_EQ(whole.size(), 1u);
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_format({"-all", "-format", c.format}, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.rows.empty()) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    const std::vector<float_image> got = read_stream(c.format, r.out);
    ASSERT_EQ(got.size(), c.rows.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rows, c.rows[i]) << "image " << i + 1;
      // The rows there are the image's own.
      if (got[i].cols == 5)
        EXPECT_EQ(std::memcmp(got[i].values.data(), whole[0].values.data(),
                              4 * got[i].values.size()),
                  0)
            << "image " << i + 1;
    }
  }
}

}  // namespace
}  // namespace korvind
