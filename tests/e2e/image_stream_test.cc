// Streams of images through "-all": every image comes out as a run on it
// alone would write it, in order; a fault names its image, and the images
// before it are out first.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

struct stream_case {
  const char* name;
  std::string stream;
  std::vector<std::string> images;  // each comes out as a run on it alone
  // The input stays open after the stream, as a camera's does between
  // frames: every image must reach the reader before the input ends.
  bool input_stays_open;
};

const stream_case stream_cases[] = {
    // Plain directly after raw, whitespace between images and after the last.
    {"whitespace_between_and_after", image_a + image_b + "\n\n" + image_c + image_a + " \n",
     {image_a, image_b, image_c, image_a}, false},
    {"comment_after_the_last_plain_sample", image_a + "P2\n2 1\n255\n1 2 #e",
     {image_a, "P2\n2 1\n255\n1 2\n"}, false},
    {"comments_between_raw_images_and_after", image_b + "# next\n" + image_b + "\n# end\n",
     {image_b, image_b}, false},
    {"each_image_is_out_before_the_input_ends", "P5\n2 1\n255\n\001\002"s,
     {"P5\n2 1\n255\n\001\002"s}, true},
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class StreamEnd : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamEnd, EveryImageAsARunOnItAlone) {
  const stream_case& c = GetParam();
  std::string expected;
  for (const std::string& image : c.images) expected += alone(image);
  run_options o;
  o.args = {"-all"};
  o.input = c.stream;
  if (c.input_stays_open) {
    o.out = output_to::pipe;
    o.pipe_read_limit = expected.size();
    o.hold_input_milliseconds = 3000;
  }
  const run_result r = run_program_with(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, expected " << expected.size();
  if (c.input_stays_open) EXPECT_EQ(r.out_before_input_end, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, StreamEnd, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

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

struct threads_case {
  const char* name;
  std::vector<std::string> images;
  std::vector<const char*> threads;
};

// Images large enough for workers and several windows, widths changing.
const std::string big = make_pgm(300, 150, 65535, random_samples(300 * 150, 65535, 3));
const std::string wide = make_pgm(410, 70, 65535, random_samples(410 * 70, 65535, 4));
const std::string square = make_pgm(300, 300, 65535, random_samples(300 * 300, 65535, 7));
const std::string short_rows = make_pgm(300, 40, 65535, random_samples(300 * 40, 65535, 8));

const threads_case threads_cases[] = {
    {"widths_change", {big, wide, big, big}, {"2", "3"}},
    // The first image has eight workers, the second plans two: the workers
    // started for the first must not work beyond what the second needs.
    {"fewer_workers_after_more", {square, short_rows}, {"8"}},
};

void PrintTo(const threads_case& c, std::ostream* os) { *os << c.name; }

class StreamThreads : public ::testing::TestWithParam<threads_case> {};

TEST_P(StreamThreads, ThreadsAndWindowsDoNotChangeTheBytes) {
  const threads_case& c = GetParam();
  std::string stream, expected;
  for (const std::string& image : c.images) {
    stream += image;
    expected += alone(image, {"-threads", "1", "-factor", "0.001"});
  }
  for (const char* threads : c.threads) {
    SCOPED_TRACE(threads);
    const run_result r = run_program({"-all", "-threads", threads, "-factor", "0.001"}, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamThreads, ::testing::ValuesIn(threads_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A seeded stream of 2 to 12 images whose plans want many workers, two, none,
// and no rows at all, in an order that makes the count go up and down: plain
// and raw, 8 and 16 bits, images without rows or without columns among them.
std::vector<std::string> random_stream(std::uint32_t seed) {
  std::uint32_t x = seed;
  const auto below = [&x](int n) {
    x = x * 1103515245u + 12345u;
    return static_cast<int>((x >> 8) % static_cast<std::uint32_t>(n));
  };
  const int count = 2 + below(11);
  std::vector<std::string> images;
  for (int i = 0; i < count; ++i) {
    int cols = 0, rows = 0;
    switch (i < 2 ? i : below(4)) {
      case 0:  // tall and wide: a task for every thread
        cols = 200 + below(121);
        rows = 130 + below(131);
        break;
      case 1:  // one task per half: two workers at most
        cols = 200 + below(121);
        rows = 24 + below(41);
        break;
      case 2:  // too few terms for any worker
        cols = 1 + below(60);
        rows = 1 + below(80);
        break;
      default:  // nothing to invert
        if (below(2) == 0) {
          cols = below(400);
        } else {
          rows = below(400);
        }
        break;
    }
    const unsigned maxvals[] = {255, 1000, 65535};
    const unsigned maxval = maxvals[below(3)];
    const samples s = random_samples(static_cast<std::size_t>(cols * rows), maxval, x);
    if (below(4) > 0) {
      images.push_back(make_pgm(cols, rows, maxval, s));
    } else {
      std::string plain = "P2\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                          std::to_string(maxval) + "\n";
      for (std::uint32_t v : s) plain += std::to_string(v) + " ";
      images.push_back(plain + "\n");
    }
  }
  return images;
}

class RandomStream : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomStream, EveryImageAsItsSingleRunAtEveryThreadCount) {
  const std::vector<std::string> images = random_stream(GetParam());
  const std::vector<std::string> common = {"-factor", "0.01"};
  std::string stream;
  std::vector<std::string> expected;
  for (const std::string& image : images) {
    stream += image;
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-threads", "1"});
    expected.push_back(alone(image, args));
  }
  for (const char* threads : {"1", "2", "3", "7", "16"}) {
    SCOPED_TRACE(std::string("-threads ") + threads);
    std::vector<std::string> args = {"-all", "-threads", threads};
    args.insert(args.end(), common.begin(), common.end());
    const run_result r = run_program(args, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    // Names the first image that differs.
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const bool same = r.out.compare(at, expected[i].size(), expected[i]) == 0;
      EXPECT_TRUE(same) << "image " << i + 1 << " of " << expected.size();
      if (!same) break;
      at += expected[i].size();
    }
    EXPECT_EQ(r.out.size(), at);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStream, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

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

// Mirrored about column 8, where -axis auto finds its axis.
samples mirrored_samples() {
  samples s;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 16; ++c)
      s.push_back(static_cast<std::uint32_t>(200 - 10 * std::abs(2 * c - 15)));
  return s;
}
const std::string mirrored = make_pgm(16, 4, 255, mirrored_samples());

const fault_case fault_cases[] = {
    {"trailing_bytes_are_no_header", {"-all"}, image_a + image_b + "\x1a",
     alone(image_a) + alone(image_b),
     "korvind: image 3: bad PGM header: not a PGM image; only P2 and P5 graymaps are read\n"},
    {"header_cut_short", {"-all"}, image_a + "P5 4", alone(image_a),
     "korvind: image 2: bad PGM header: input ends before the height\n"},
    {"comment_then_no_header", {"-all"}, image_b + "# end\nP6\n", alone(image_b),
     "korvind: image 2: bad PGM header: not a PGM image: it is a colour (PPM) image; only P2 "
     "and P5 graymaps are read\n"},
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
    // No row of image 2 is in before its axis could be found: without the
    // axis none could be written, so neither is its header.
    {"axis_auto_image_ends_before_its_axis", {"-all", "-axis", "auto"},
     mirrored + "P5\n20 3\n255\n\x01\x02\x03\x04\x05", alone(mirrored, {"-axis", "auto"}),
     "korvind: image 2, row 1 of 3: input ends before the end of the row\n"},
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
  // Above bright's result but within its own maxval: not in the note.
  const std::string deep = make_pgm(2, 1, 65535, {2000, 2000});
  const run_result r =
      run_program({"-all", "-verbose"}, dim + bright + wide + dim + bright + deep);
  EXPECT_EQ(r.status, 0) << r.err;
  // Images 1 and 2 share a header; 3 differs from 2, and 4 from 3.
  for (const char* line : {"korvind: image 1:\n", "korvind: image 3:\n", "korvind: image 4:\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  for (const char* line : {"korvind: image 2:\n", "korvind: image 5:\n"})
    EXPECT_EQ(r.err.find(line), std::string::npos) << line << r.err;
  EXPECT_NE(r.err.find("4 samples in 2 of 6 images were above maxval and were saved as maxval "
                       "(largest value 5880); use -factor 0.0433 or less to fit them, or -format npy "
                       "for floats\n"),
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

namespace korvind {
namespace {

// Whether bytes are a little-endian TIFF whose directories chain to an end
// inside the file, and how many pages it has (-1: not such a file).
int tiff_pages(const std::string& bytes) {
  auto u32 = [&](std::size_t at) -> std::uint64_t {
    if (at + 4 > bytes.size()) return ~0ull;
    std::uint64_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  if (bytes.compare(0, 4, "II*\0"s) != 0) return -1;
  int pages = 0;
  for (std::uint64_t at = u32(4); at != 0; ++pages) {
    if (at + 2 > bytes.size() || pages > 1000) return -1;
    const std::size_t entries = static_cast<unsigned char>(bytes[at]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    at = u32(at + 2 + 12 * entries);
    if (at == ~0ull) return -1;
  }
  return pages;
}

// A camera's stream that stops after one image while its input stays open:
// SIGINT or SIGTERM ends the run with the signal's status, and every image
// finished is complete in the output, in every format.
TEST(Interrupt, KeepsEveryFinishedImageAndEndsWithTheSignal) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    for (const char* format : {"pgm", "npy", "tiff"}) {
      SCOPED_TRACE(std::string(format) + (signal_number == SIGINT ? " SIGINT" : " SIGTERM"));
      run_options o;
      o.args = {"-all", "-factor", "0.01", "-format", format};
      o.input = image_a;
      o.hold_input_milliseconds = 1500;
      o.pipe_read_limit = std::string::npos;  // held the whole time
      o.signal_after_milliseconds = 300;
      o.signal_number = signal_number;
      const run_result r = run_program_with(o);
      EXPECT_EQ(r.status, 128 + signal_number) << r.err;
      EXPECT_EQ(r.err, std::string("korvind: interrupted by ") +
                           (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                           " after 1 complete image\n");
      const std::string one = alone(image_a, {"-factor", "0.01", "-format", format});
      if (std::string(format) == "tiff") {
        EXPECT_EQ(tiff_pages(r.out), 1);
        EXPECT_EQ(r.out, one);
      } else {
        EXPECT_TRUE(r.out == one) << r.out.size() << " bytes, expected " << one.size();
      }
    }
  }
}

TEST(Interrupt, AnImageCutShortEndsAsAFailureEndsIt) {
  // The second image's header and first row have come when the signal does.
  const std::string wide = make_pgm(300, 40, 255, random_samples(300 * 40, 255, 4));
  run_options o;
  o.args = {"-all", "-format", "tiff"};
  o.input = image_a + wide.substr(0, wide.size() - 39 * 300);
  o.hold_input_milliseconds = 1500;
  o.pipe_read_limit = std::string::npos;
  o.signal_after_milliseconds = 300;
  o.signal_number = SIGINT;
  const run_result r = run_program_with(o);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_EQ(r.err, "korvind: interrupted by SIGINT after 1 complete image\n");
  // The first image whole, the second as far as it came, and a TIFF that
  // says so.
  EXPECT_EQ(tiff_pages(r.out), 2);
  // Each page's rows come right after the header or the page before.
  const std::string one = alone(image_a, {"-format", "tiff"});
  const std::size_t first_rows = 7 * 3 * 4;
  EXPECT_EQ(r.out.substr(8, first_rows), one.substr(8, first_rows));
}

TEST(Terminal, BinaryOutputToATerminalIsRefusedBeforeAnyInput) {
  run_options o;
  o.input = image_a;
  o.out = output_to::terminal;
  run_result r = run_program_with(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "korvind: will not write a binary image to a terminal: redirect standard output to a "
            "file or a pipe (korvind in.pgm > out.pgm)\n");
  // Nothing is read: a run that would fail on its input says the same.
  o.input = "not an image";
  r = run_program_with(o);
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
  // Help and the version go to standard error, and need no redirection.
  o.args = {"-version"};
  EXPECT_EQ(run_program_with(o).status, 0);
}

}  // namespace
}  // namespace korvind
