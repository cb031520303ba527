// The command line's inputs told apart by their content: NPY of every type
// and byte order, stacks and Fortran order, TIFF pages, each giving the
// bytes the same image gives as PGM; floats kept as floats; refusals that
// say what the input is and what to do.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pgm_fixture.h"
#include "tests/support/run_binary.h"

namespace korvind {
namespace {

using namespace std::string_literals;

// An NPY array (format 1.0) of the samples, in the dtype descr given
// ("<u2", ">f8", "|u1", ...), shape rows x cols or frames x rows x cols.
std::string make_npy(const std::string& descr, const std::vector<int>& shape,
                     const std::vector<double>& samples, bool fortran = false) {
  std::string dims;
  for (int d : shape) dims += std::to_string(d) + ", ";
  if (shape.size() > 1) dims.erase(dims.size() - 2);
  std::string header = "{'descr': '" + descr + "', 'fortran_order': " +
                       (fortran ? "True" : "False") + ", 'shape': (" + dims + "), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string out = "\x93NUMPY\x01\x00"s;
  out += static_cast<char>(header.size() & 0xff);
  out += static_cast<char>(header.size() >> 8);
  out += header;
  const bool big = descr[0] == '>';
  const char kind = descr[1];
  const int size = descr[2] - '0';
  std::vector<double> order = samples;
  if (fortran) {  // column-major: transpose the rows x cols image
    const int rows = shape[0], cols = shape[1];
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) order[static_cast<std::size_t>(c) * rows + r] = samples[static_cast<std::size_t>(r) * cols + c];
  }
  for (double v : order) {
    unsigned char bytes[8];
    if (kind == 'f' && size == 4) {
      const float f = static_cast<float>(v);
      std::memcpy(bytes, &f, 4);
    } else if (kind == 'f') {
      std::memcpy(bytes, &v, 8);
    } else {
      const std::uint64_t u = static_cast<std::uint64_t>(v);
      std::memcpy(bytes, &u, 8);
    }
    std::string b(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
    if (big) b = std::string(b.rbegin(), b.rend());
    out += b;
  }
  return out;
}

const int cols = 13, rows = 5;

std::vector<std::uint32_t> samples_of(unsigned maxval, std::uint32_t seed) {
  return random_samples(static_cast<std::size_t>(cols) * rows, maxval, seed);
}

std::vector<double> as_doubles(const std::vector<std::uint32_t>& s) {
  return std::vector<double>(s.begin(), s.end());
}

std::string written(const std::vector<std::string>& args, const std::string& input) {
  const run_result r = run_program(args, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(InputFormats, EveryNpyTypeAndByteOrderIsThePgmImage) {
  struct npy_case {
    const char* descr;
    unsigned maxval;
  };
  const npy_case cases[] = {{"|u1", 255}, {"<u2", 65535}, {">u2", 65535}, {"<u4", 65535},
                            {">u4", 65535}, {"<f4", 65535}, {">f8", 65535}};
  for (const npy_case& c : cases) {
    SCOPED_TRACE(c.descr);
    const std::vector<std::uint32_t> s = samples_of(c.maxval, 3);
    const std::string npy = make_npy(c.descr, {rows, cols}, as_doubles(s));
    // Floats go to the float formats; integers to PGM as well.
    const bool floats = c.descr[1] == 'f';
    std::vector<std::string> args = {"-axis", "6.5"};
    if (floats) args.insert(args.end(), {"-format", "npy"});
    EXPECT_TRUE(written(args, npy) == written(args, make_pgm(cols, rows, c.maxval, s)));
  }
}

TEST(InputFormats, StacksAreStreamsOfImages) {
  const std::vector<std::uint32_t> a = samples_of(4095, 1), b = samples_of(4095, 2);
  std::vector<double> both = as_doubles(a);
  const std::vector<double> second = as_doubles(b);
  both.insert(both.end(), second.begin(), second.end());
  const std::string stack = make_npy("<u2", {2, rows, cols}, both);
  const std::string pgms = make_pgm(cols, rows, 65535, a) + make_pgm(cols, rows, 65535, b);
  EXPECT_TRUE(written({"-all"}, stack) == written({"-all"}, pgms));
  // Without -all, the first frame, as with a stream of PGM images.
  EXPECT_TRUE(written({}, stack) == written({}, make_pgm(cols, rows, 65535, a)));
  // Arrays one after another, as the float output writes them, read in turn.
  const std::string two = make_npy("<u2", {rows, cols}, as_doubles(a)) +
                          make_npy("<u2", {rows, cols}, as_doubles(b));
  EXPECT_TRUE(written({"-all"}, two) == written({"-all"}, pgms));
  // A 2-D array in Fortran order is the same image.
  EXPECT_TRUE(written({}, make_npy("<u2", {rows, cols}, as_doubles(a), true)) ==
              written({}, make_pgm(cols, rows, 65535, a)));
}

TEST(InputFormats, TheFloatOutputReadsBackAsFloats) {
  // korvind's own float output is an input: the NPY stream and the TIFF
  // stack of the same images give the same values again.
  const std::string pgms = make_pgm(cols, rows, 255, samples_of(255, 4)) +
                           make_pgm(cols, rows, 255, samples_of(255, 5));
  const std::string npy = written({"-all", "-format", "npy"}, pgms);
  const std::string tiff = written({"-all", "-format", "tiff"}, pgms);
  const std::string tiff_file = write_temp_file("stack.tif", tiff);
  const std::string again = written({"-all", "-format", "npy", "-peel", "zero"}, npy);
  EXPECT_FALSE(again.empty());
  EXPECT_TRUE(written({"-all", "-format", "npy", "-peel", "zero", tiff_file}, "") == again);
  std::remove(tiff_file.c_str());
}

struct refusal_case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string err;
};

TEST(InputFormats, RefusalsSayWhatTheInputIsAndWhatToDo) {
  std::vector<double> with_nan = as_doubles(samples_of(1000, 6));
  with_nan[2 * cols + 4] = std::nan("");
  const std::string two_images = make_pgm(cols, rows, 255, samples_of(255, 7)) +
                                 make_pgm(cols, rows, 255, samples_of(255, 8));
  const refusal_case cases[] = {
      {"png", {}, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s,
       "korvind: PNG image: convert it with `ffmpeg -i in.png -pix_fmt gray16be out.pgm`\n"},
      {"gzip", {}, "\x1f\x8b\x08\0\0\0\0\0"s, "gzip-compressed data: decompress it first"},
      {"gif", {}, "GIF89a\x01\x00"s, "korvind: GIF image: convert it with `ffmpeg"},
      {"floats_to_pgm", {}, make_npy("<f4", {rows, cols}, as_doubles(samples_of(9, 1))),
       "korvind: float samples cannot be written as PGM samples, which are whole numbers: give "
       "-format npy or -format tiff\n"},
      {"not_a_number_named_by_row_and_column", {"-format", "npy"},
       make_npy("<f8", {rows, cols}, with_nan),
       "korvind: row 3 of 5: sample nan in column 5 is not a finite number\n"},
      {"signed_samples", {}, make_npy("<i2", {rows, cols}, as_doubles(samples_of(9, 1))),
       "NPY array of int16 samples: convert them with numpy's astype(np.uint16)"},
      {"unknown_bytes_keep_the_pgm_reason", {}, "hello",
       "korvind: bad PGM header: not a PGM image; only P2 and P5 graymaps are read\n"},
      {"tiff_from_a_pipe_needs_a_file", {}, "II*\0\x08\0\0\0"s,
       "TIFF is read from a file, not a pipe: give the file name"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options o;
    o.args = c.args;
    o.input = c.input;
    // A pipe where the case is about one.
    if (std::string(c.name) == "tiff_from_a_pipe_needs_a_file") o.hold_input_milliseconds = 1;
    const run_result r = run_program_with(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace korvind
