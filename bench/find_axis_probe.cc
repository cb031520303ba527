// find_axis_probe: runs find_axis on one PGM image, for bench/axis_accuracy.sh.
//
//   find_axis_probe [pgmfile]        (standard input without a file)
//
// Prints one line to standard output:
//   AXIS CENTRE CONFIDENCE ON_COLUMN_CENTRE DOUBTFUL ASYMMETRY [why]
// (the flags as 0 or 1, why only when doubtful), or "refused: why". A file
// that is not a P2 or P5 graymap ends the run with status 1. The reader is
// its own, small and strict, so that the probe tests the finder alone.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inversion/find_axis.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "find_axis_probe: %s\n", why.c_str());
  std::exit(1);
}

// Skips whitespace and '#' comments, then reads a decimal number.
std::uint32_t header_number(std::FILE* in) {
  int ch = std::fgetc(in);
  for (;;) {
    if (ch == '#') {
      while (ch != '\n' && ch != EOF) ch = std::fgetc(in);
    } else if (ch != EOF && std::isspace(ch)) {
      ch = std::fgetc(in);
    } else {
      break;
    }
  }
  if (ch == EOF || !std::isdigit(ch)) fail("bad PGM header");
  std::uint64_t value = 0;
  while (ch != EOF && std::isdigit(ch)) {
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0x7fffffff) fail("PGM header number too large");
    ch = std::fgetc(in);
  }
  // One whitespace character ends the number (before raw samples, exactly one).
  if (ch != EOF && !std::isspace(ch)) fail("bad PGM header");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) fail("usage: find_axis_probe [pgmfile]");
  std::FILE* in = argc == 2 ? std::fopen(argv[1], "rb") : stdin;
  if (in == nullptr) fail(std::string("cannot open ") + argv[1]);
  const int m0 = std::fgetc(in), m1 = std::fgetc(in);
  if (m0 != 'P' || (m1 != '2' && m1 != '5')) fail("not a P2 or P5 graymap");
  const std::uint32_t cols = header_number(in);
  const std::uint32_t rows = header_number(in);
  const std::uint32_t maxval = header_number(in);
  if (maxval < 1 || maxval > 65535) fail("maxval must be 1 .. 65535");
  const std::uint64_t count = static_cast<std::uint64_t>(cols) * rows;
  if (count > (std::uint64_t{1} << 30)) fail("image too large for the probe");
  std::vector<std::uint32_t> samples(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (m1 == '2') {
      samples[i] = header_number(in);
    } else {
      const int hi = std::fgetc(in);
      const int lo = maxval > 255 ? std::fgetc(in) : 0;
      if (hi == EOF || lo == EOF) fail("the image ends early");
      samples[i] = maxval > 255 ? static_cast<std::uint32_t>(hi << 8 | lo)
                                : static_cast<std::uint32_t>(hi);
    }
    if (samples[i] > maxval) fail("a sample is above maxval");
  }
  const korvind::axis_finding f = korvind::find_axis(
      samples.data(), static_cast<int>(rows), static_cast<int>(cols), maxval);
  if (!f.found) {
    std::printf("refused: %s\n", f.why.c_str());
  } else {
    std::printf("%d %.4f %.4f %d %d %.4f%s%s\n", f.axis, f.centre, f.confidence,
                f.on_column_centre ? 1 : 0, f.doubtful ? 1 : 0, f.asymmetry,
                f.doubtful ? " " : "", f.doubtful ? f.why.c_str() : "");
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}
