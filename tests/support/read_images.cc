// Reads every image of a file (or of standard input, "-") through
// image_reader, as the command line does, and writes what it got to
// standard output, for tests in other languages to compare with what wrote
// the file: per image a line "image COLS ROWS TYPE MAXVAL FORMAT" and its
// samples in this machine's byte order, then "end"; on a refusal, a line
// "error REASON" (after the images read before it) and status 1. With -text
// each row is a line of decimal samples instead, floats with the digits that
// give them back (so an integer-valued float reads as the integer).
//   usage: read_images [-text] FILE|- [ROWS_AT_A_TIME, default 3]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/image_read.h"
#include "imagelib/streams.h"

namespace {

const char* type_name(korvind::sample_type type) {
  switch (type) {
    case korvind::sample_type::u8: return "u8";
    case korvind::sample_type::u16: return "u16";
    case korvind::sample_type::u32: return "u32";
    case korvind::sample_type::f32: return "f32";
    default: return "f64";
  }
}

const char* format_name(korvind::image_format format) {
  switch (format) {
    case korvind::image_format::pgm: return "pgm";
    case korvind::image_format::npy: return "npy";
    default: return "tiff";
  }
}

int fail(const std::string& why) {
  std::printf("error %s\n", why.c_str());
  return 1;
}

}  // namespace

// One row as decimal text.
void print_row(const unsigned char* row, int cols, korvind::sample_type type) {
  for (int c = 0; c < cols; ++c) {
    const std::size_t at = static_cast<std::size_t>(c);
    if (c > 0) std::putchar(' ');
    switch (type) {
      case korvind::sample_type::u8: std::printf("%u", row[at]); break;
      case korvind::sample_type::u16:
        std::printf("%u", reinterpret_cast<const std::uint16_t*>(row)[at]);
        break;
      case korvind::sample_type::u32:
        std::printf("%u", reinterpret_cast<const std::uint32_t*>(row)[at]);
        break;
      case korvind::sample_type::f32:
        std::printf("%.9g", static_cast<double>(reinterpret_cast<const float*>(row)[at]));
        break;
      default: std::printf("%.17g", reinterpret_cast<const double*>(row)[at]); break;
    }
  }
  std::putchar('\n');
}

int main(int argc, char** argv) {
  const bool text = argc > 1 && std::string(argv[1]) == "-text";
  if (text) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_images [-text] FILE|- [ROWS_AT_A_TIME]\n");
    return 2;
  }
  const int window = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string why;
  std::FILE* in = korvind::open_input(argv[1], stdin, &why);
  if (in == nullptr) return fail(why);
  korvind::image_reader reader;
  reader.in = in;
  for (;;) {
    korvind::image_header h;
    if (!korvind::read_image_header(&reader, &h, &why)) return fail(why);
    reader.batch_rows = window;
    // In binary, an image is written only whole, so that a reader can take
    // the bytes a header line announces.
    std::string image = "image " + std::to_string(h.cols) + " " + std::to_string(h.rows) + " " +
                        type_name(h.type) + " " + std::to_string(h.maxval) + " " +
                        format_name(h.format) + "\n";
    if (text) std::fputs(image.c_str(), stdout);
    const std::size_t row_bytes = static_cast<std::size_t>(h.cols) * korvind::sample_size(h.type);
    std::vector<std::uint64_t> memory((row_bytes * static_cast<std::size_t>(window) + 7) / 8);
    auto* rows = reinterpret_cast<unsigned char*>(memory.data());
    for (int top = 0; top < h.rows; top += window) {
      const int n = std::min(window, h.rows - top);
      const int got = korvind::read_image_rows(&reader, rows,
                                               static_cast<std::ptrdiff_t>(row_bytes), n, &why);
      if (text) {
        for (int r = 0; r < got; ++r)
          print_row(rows + static_cast<std::size_t>(r) * row_bytes, h.cols, h.type);
      } else {
        image.append(reinterpret_cast<const char*>(rows),
                     row_bytes * static_cast<std::size_t>(got));
      }
      if (got < n) return fail("row " + std::to_string(top + got + 1) + " of " +
                               std::to_string(h.rows) + ": " + why);
    }
    if (!text) std::fwrite(image.data(), 1, image.size(), stdout);
    if (!korvind::another_image(&reader)) break;
  }
  std::printf("end\n");
  return 0;
}
