// Feeds arbitrary bytes to the PGM reader: the header, then as many rows as
// the bytes can hold. Every refusal must come with a reason, every accepted
// sample must lie within maxval.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/pgm.h"
#include "tests/fuzz/byte_stream.h"

namespace {

// A row wider than this cannot be complete in an input of the sizes the
// fuzzer makes, so reading it would only test the allocator.
constexpr int max_cols = 1 << 16;

void read_whole_image(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = korvind::open_byte_stream(data, size);
  korvind::pgm_header h;
  std::string why;
  if (!korvind::read_pgm_header(in, &h, &why)) {
    if (why.empty()) std::abort();
    std::fclose(in);
    return;
  }
  if (h.cols < 0 || h.rows < 0 || h.maxval < 1 || h.maxval > 65535) std::abort();
  // With no columns a row consumes no bytes, so the row count could loop for
  // 2^31 rounds of nothing; every wider row consumes at least one byte.
  if (h.cols > 0 && h.cols <= max_cols) {
    std::vector<korvind::gray> row(static_cast<std::size_t>(h.cols));
    korvind::pgm_reader reader;
    reader.in = in;
    for (int r = 0; r < h.rows; ++r) {
      if (!korvind::read_pgm_row(&reader, h, row.data(), &why)) {
        if (why.empty()) std::abort();
        break;
      }
      for (korvind::gray s : row)
        if (s > h.maxval) std::abort();
    }
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_whole_image(data, size);
  return 0;
}
