// Reads every image of a file (or of standard input, "-") through
// image_reader, as the command line does, and writes what it got to
// standard output, for tests in other languages to compare with what wrote
// the file: per image a line "image COLS ROWS TYPE MAXVAL FORMAT" and its
// samples in this machine's byte order, then "end"; on a refusal, a line
// "error REASON" (after the images read before it) and status 1.
//   usage: read_images FILE|- [ROWS_AT_A_TIME, default 3]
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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_images FILE|- [ROWS_AT_A_TIME]\n");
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
    std::printf("image %d %d %s %u %s\n", h.cols, h.rows, type_name(h.type), h.maxval,
                format_name(h.format));
    const std::size_t row_bytes = static_cast<std::size_t>(h.cols) * korvind::sample_size(h.type);
    std::vector<unsigned char> rows(row_bytes * static_cast<std::size_t>(window));
    for (int top = 0; top < h.rows; top += window) {
      const int n = std::min(window, h.rows - top);
      const int got = korvind::read_image_rows(&reader, rows.data(),
                                               static_cast<std::ptrdiff_t>(row_bytes), n, &why);
      std::fwrite(rows.data(), 1, row_bytes * static_cast<std::size_t>(got), stdout);
      if (got < n) return fail("row " + std::to_string(top + got + 1) + " of " +
                               std::to_string(h.rows) + ": " + why);
    }
    if (!korvind::another_image(&reader)) break;
  }
  std::printf("end\n");
  return 0;
}
