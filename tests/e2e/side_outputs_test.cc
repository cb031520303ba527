// The files the command line writes beside standard output: the
// uncertainty (-sigma), the residual (-residual) and the distributions
// (-distributions), each the engine's own numbers, image by image; and the
// names they may not take.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/distributions.h"
#include "korvind/korvind.h"
#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

// Binary mode keeps the bytes as written, which NPY floats need. A file that cannot be opened
// reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every float of every array of an NPY stream, one array after another.
std::vector<float> npy_floats(const std::string& b) {
  // Walks the stream array by array with `at` as the read position. Only the shape is taken from
  // each header: the samples are assumed to be 4-byte floats in the host's byte order, and the
  // shape two-dimensional.
  std::vector<float> out;
  std::size_t at = 0;
  while (at + 10 <= b.size()) {
    // The header length is two bytes, low byte first, at offsets 8 and 9. Bytes 0x76 0x00 give
    // 118, so the data starts at 10 + 118 = 128. The casts to unsigned char stop a byte of 0x80 or
    // more from turning negative and spoiling the sum.
    const std::size_t length = static_cast<unsigned char>(b[at + 8]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(b[at + 9])) << 8;
    const std::string dict = b.substr(at + 10, length);
    int rows = 0, cols = 0;
    const std::size_t shape = dict.find("'shape': (");
    if (shape == std::string::npos) break;
    std::sscanf(dict.c_str() + shape, "'shape': (%d, %d)", &rows, &cols);
    // This can step past the end when the header itself is cut off, which is why the count below
    // tests `at` before subtracting.
    at += 10 + length;
    // An interrupted run leaves its last array short: take the floats it has.
    const std::size_t count = std::min(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
                                       at < b.size() ? (b.size() - at) / 4 : 0);
    const std::size_t old = out.size();
    out.resize(old + count);
    std::memcpy(out.data() + old, b.data() + at, 4 * count);
    // After a short array at most three bytes remain, fewer than the ten the loop asks for, so the
    // walk ends there instead of reading sample bytes as a header.
    at += 4 * count;
  }
  return out;
}

// The width is odd so that column 30 is the exact middle. Its centre lies at 30.5 when measured
// from the image's left edge, which is the -axis the tests pass; row 20 has its centre at 20.5 in
// the same way.
const int cols = 61, rows = 40;

// Low noise plus a bright ring of radius 12 about column 30, row 20, so the inversion has real
// structure to work on. The seed changes the noise alone; the ring is the same in every image.
std::vector<std::uint32_t> image_samples(std::uint32_t seed) {
  std::vector<std::uint32_t> s = random_samples(static_cast<std::size_t>(cols) * rows, 50, seed);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // At column 42, row 20 the radius is 12 and the ring adds its full 3000. At radius 15 it
      // adds 3000 * exp(-1.5), cut to 669, and at the centre nothing.
      const double x = c - 30.0, y = r - 20.0, radius = std::sqrt(x * x + y * y);
      s[static_cast<std::size_t>(r) * cols + c] +=
          static_cast<std::uint32_t>(3000.0 * std::exp(-(radius - 12) * (radius - 12) / 6.0));
    }
  return s;
}

// The same two images go through the program and through the library in this process, with equal
// settings, and all three outputs must match float for float. The program runs three threads, so
// the side files must also come out in image order.
TEST(SideOutputs, SigmaAndResidualAreTheEnginesImageByImage) {
  const std::vector<std::uint32_t> a = image_samples(1), b = image_samples(2);
  const std::string sigma = write_temp_file("sigma.npy", ""), residual = write_temp_file("residual.npy", "");
  const run_result run =
      run_program({"-all", "-format", "npy", "-axis", "30.5", "-noise", "poisson", "-gain", "1.5",
                   "-sigma", sigma, "-residual", residual, "-threads", "3"},
                  make_pgm(cols, rows, 65535, a) + make_pgm(cols, rows, 65535, b));
  ASSERT_EQ(run.status, 0) << run.err;
  // Each image's results are appended in turn, giving the same flat order that npy_floats returns
  // for a stream of arrays.
  std::vector<float> want_values, want_sigma, want_residual;
  engine e;
  settings s;
  s.axis = 30.5;
  s.noise = noise_model::poisson;
  s.gain = 1.5;
  for (const auto* image : {&a, &b}) {
    const std::vector<std::uint16_t> in(image->begin(), image->end());
    std::vector<float> v(in.size()), sg(in.size()), rs(in.size());
    // The engine writes through these raw pointers, so v, sg and rs must each hold a full image
    // and outlive the call.
    image_out to{v.data(), sample_type::f32, 0, 0};
    to.sigma = sg.data();
    to.residual = rs.data();
    ASSERT_FALSE(e.invert(s, image_in{in.data(), sample_type::u16, cols, rows, 0}, to).error);
    want_values.insert(want_values.end(), v.begin(), v.end());
    want_sigma.insert(want_sigma.end(), sg.begin(), sg.end());
    want_residual.insert(want_residual.end(), rs.begin(), rs.end());
  }
  // Comparing inside EXPECT_TRUE means a mismatch reports false and does not print two lists of
  // 4880 floats.
  EXPECT_TRUE(npy_floats(run.out) == want_values);
  EXPECT_TRUE(npy_floats(read_file(sigma)) == want_sigma);
  EXPECT_TRUE(npy_floats(read_file(residual)) == want_residual);
  std::remove(sigma.c_str());
  std::remove(residual.c_str());
}

// The expected numbers are measured here from the floats the program itself put on standard
// output, so the test ties each CSV to the image written beside it.
TEST(SideOutputs, DistributionsAreACsvPerImage) {
  const std::string csv = write_temp_file("rings.csv", "");
  const std::string stack = make_pgm(cols, rows, 65535, image_samples(3)) +
                            make_pgm(cols, rows, 65535, image_samples(4));
  run_result run = run_program({"-all", "-format", "npy", "-axis", "30.5", "-row", "20.5",
                                "-distributions", csv},
                               stack);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<float> values = npy_floats(run.out);
  // The axis and row must equal those on the command line above, or the bins would be centred
  // elsewhere and no line would agree.
  distribution_settings d;
  d.axis = 30.5;
  d.row = 20.5;
  distribution_plan plan;
  ASSERT_FALSE(plan_distributions(rows, cols, d, &plan));
  for (int image = 1; image <= 2; ++image) {
    SCOPED_TRACE(image);
    // The image number goes in before the four characters of ".csv": rings.csv becomes
    // rings-1.csv, then rings-2.csv.
    const std::string name = csv.substr(0, csv.size() - 4) + "-" + std::to_string(image) + ".csv";
    std::istringstream lines(read_file(name));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "r,intensity,intensity_error,beta2,beta2_error,beta4,beta4_error,pixels,terms");
    std::vector<double> intensity(static_cast<std::size_t>(plan.bins));
    distribution_bins_out out;
    out.intensity = intensity.data();
    slice_in slice;
    // The images lie one after another in `values`, 61 * 40 = 2440 floats each, so image 2 starts
    // at float 2440.
    slice.values = values.data() + static_cast<std::size_t>(image - 1) * cols * rows;
    slice.rows = rows;
    slice.cols = cols;
    ASSERT_FALSE(measure_distributions(plan, slice, nullptr, 0, out, nullptr));
    int bins = 0;
    while (std::getline(lines, line)) {
      double r = 0, i = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &r, &i), 2) << line;
      // Bins are one pixel wide and start at 0, so the r column counts the lines.
      EXPECT_EQ(r, bins);
      // Each number as printf's %.10g writes it.
      char expected[32];
      std::snprintf(expected, sizeof expected, "%.10g", intensity[static_cast<std::size_t>(bins)]);
      // Cuts out the second field as text. In "7,12.5,0.3" the commas are at 1 and 6, so four
      // characters from position 2 give "12.5".
      const std::size_t comma = line.find(',');
      EXPECT_EQ(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1), expected);
      ++bins;
    }
    EXPECT_EQ(bins, plan.bins);
    std::remove(name.c_str());
  }
  // A single image writes the name as given.
  run = run_program({"-format", "npy", "-axis", "30.5", "-row", "20.5", "-distributions", csv}, stack);
  ASSERT_EQ(run.status, 0) << run.err;
  // The stack still holds two images, but without -all just the first is used, so no number is
  // added. Calling rfind from position 0 can match at the very start only, which makes it a prefix
  // test.
  EXPECT_EQ(read_file(csv).rfind("r,intensity,", 0), 0u);
  std::remove(csv.c_str());
}

TEST(SideOutputs, NamesThatWouldCostDataAreRefusedBeforeAnything) {
  const std::string input = write_temp_file("input.pgm", make_pgm(cols, rows, 65535, image_samples(5)));
  const std::string link = input + ".link";
  // A symbolic link gives the input a second name, so comparing the names as text would not find
  // the clash.
  ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
  const std::string out = write_temp_file("out.npy", "kept");
  const std::string side = write_temp_file("side.npy", "kept");
  // One command line that must be refused, with a piece of the message to look for in standard
  // error.
  struct refusal {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const refusal cases[] = {
      {"the_input_file", {"-residual", input}, "'-residual " + input + "' names the input file"},
      {"the_input_through_a_link", {"-residual", link}, "names the input file"},
      {"standard_output_s_file", {"-residual", out}, "names the file standard output goes to"},
      {"the_same_file_twice", {"-noise", "3", "-sigma", side, "-residual", side},
       "'-residual' and '-sigma' name the same file"},
      {"sigma_without_noise", {"-sigma", side}, "'-sigma' needs a noise model"},
      {"sigma_with_the_zero_peel", {"-noise", "3", "-peel", "zero", "-sigma", side},
       "'-sigma' needs the linear peel"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-format", "npy"};
    // The case's options come after the format and the input file comes last, as the file operand.
    // Standard output is sent to `out`, which one of the cases also names as its residual.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(input);
    const run_result r = run_program(args, "", out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // All cases share these files. Opening one for writing would already empty it, so the old
    // contents show that the refusal came first.
    EXPECT_EQ(read_file(side), "kept");
    EXPECT_EQ(read_file(input).substr(0, 2), "P5");
  }
  const run_result pgm = run_program({"-residual", side, input}, "");
  EXPECT_NE(pgm.err.find("'-residual' writes floats in the output's format: give -format npy"),
            std::string::npos)
      << pgm.err;
  // Removing a symbolic link deletes the link and not its target, so it does not matter that the
  // input goes first.
  for (const std::string& f : {input, link, out, side}) std::remove(f.c_str());
}

TEST(SideOutputs, AFailedRunSaysWhereTheSideFilesEnd) {
  // The second image is cut short: the side file holds what the output
  // holds, and the message says so.
  const std::string whole = make_pgm(cols, rows, 65535, image_samples(6));
  const std::string residual = write_temp_file("cut_residual.npy", "");
  // One whole image followed by half the bytes of another: the first can be finished, the second
  // cannot.
  const run_result r = run_program({"-all", "-format", "npy", "-residual", residual},
                                   whole + whole.substr(0, whole.size() / 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("korvind: " + residual + " ends where the output ends\n"), std::string::npos)
      << r.err;
  // At least the first image's 2440 floats must be there. How many rows of the second follow is
  // left open, and npy_floats accepts an array that ends early.
  EXPECT_EQ(npy_floats(read_file(residual)).size() >= static_cast<std::size_t>(cols * rows), true);
  std::remove(residual.c_str());
}

// An option that has nothing to act on is a warning and not an error: the status stays 0. The
// whole of standard error is compared, so no other message may appear with it.
TEST(SideOutputs, OptionsWithoutTheOneTheyServeAreNamed) {
  const std::string image = make_pgm(cols, rows, 65535, image_samples(7));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-noise", "3"}, "korvind: -noise has no effect without -sigma or -distributions\n"},
      {{"-gain", "2"}, "korvind: -gain has no effect without -noise poisson\n"},
      {{"-row", "20"}, "korvind: -row has no effect without -distributions\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-format", "npy"});
    const run_result r = run_program(args, image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A folder that takes no file is told before anything is read or written.
  const run_result r =
      run_program({"-format", "npy", "-distributions", "/nonexistent/rings.csv"}, image);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot write '/nonexistent/rings.csv' for -distributions"),
            std::string::npos)
      << r.err;
}

TEST(SideOutputs, ANumberedDistributionsFileMayNotOverwriteTheRunsFiles) {
  // With -all, image N's distributions go to name-N.csv. The first such
  // name is checked before anything is read; a later one, which no check
  // before the first image could know, must not overwrite a file the run has
  // open either. The images before it stay whole.
  const std::string image = make_pgm(cols, rows, 65535, image_samples(7));
  const std::string stack = image + image + image;
  const std::string csv = write_temp_file("taken.csv", "");
  // The name image 2's distributions would take: taken.csv gives taken-2.csv. Each case has the
  // run use this file for something else.
  const std::string second = csv.substr(0, csv.size() - 4) + "-2.csv";
  struct taken {
    const char* name;
    const char* option;      // the side file named second, or null
    bool input_named;        // the input is the file second names
    bool output_named;       // standard output goes to it
    const char* err;
  };
  const taken cases[] = {
      {"the_residual", "-residual", false, false, "which is the -residual file"},
      {"the_sigma", "-sigma", false, false, "which is the -sigma file"},
      {"the_input", nullptr, true, false, "which is the input file"},
      {"standard_output_s_file", nullptr, false, true, "which is the file standard output goes to"},
  };
  for (const taken& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh contents for each round, at the path `second` holds: the stack when the file serves as
    // input, otherwise empty.
    write_temp_file("taken-2.csv", c.input_named ? stack : "");
    // The noise model is there for the -sigma case, which would otherwise be refused at the start
    // and never reach image 2.
    std::vector<std::string> args = {"-all", "-format", "npy", "-axis", "30.5", "-row", "20.5",
                                     "-noise", "2", "-distributions", csv};
    if (c.option != nullptr) {
      args.push_back(c.option);
      args.push_back(second);
    }
    if (c.input_named) args.push_back(second);
    // The stack arrives either through the named file or on standard input, never both.
    const run_result r = run_program(args, c.input_named ? "" : stack, c.output_named ? second : "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image 2: '-distributions' would write '" + second + "', " + c.err),
              std::string::npos)
        << r.err;
    const std::string kept = read_file(second);
    if (c.input_named) {
      // An input must come through byte for byte.
      EXPECT_EQ(kept, stack);
    } else {
      // The first two images' floats, whole: no CSV written over them.
      EXPECT_EQ(kept.rfind("\x93NUMPY", 0), 0u);
      // 2 * 61 * 40 = 4880 floats: image 2's own samples are already written when its CSV name is
      // refused, and image 3 is never reached.
      EXPECT_EQ(npy_floats(kept).size(), static_cast<std::size_t>(2 * cols * rows));
    }
    std::remove(second.c_str());
  }
  // The first numbered name is refused before anything is read.
  const std::string first = csv.substr(0, csv.size() - 4) + "-1.csv";
  // Here the clash is with image 1's name, which follows from the command line alone, so the run
  // stops with nothing on standard output.
  const run_result r = run_program({"-all", "-format", "npy", "-distributions", csv,
                                    "-residual", first},
                                   stack);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("'-distributions' and '-residual' name the same file"), std::string::npos)
      << r.err;
  // The rounds above got past image 1, so its CSV is on disk under this name and has to be cleared
  // away too.
  std::remove(first.c_str());
  std::remove(csv.c_str());
}

}  // namespace
}  // namespace korvind
