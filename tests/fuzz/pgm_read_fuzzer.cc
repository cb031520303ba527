// Feeds arbitrary bytes to the PGM reader: the header, then as many rows as
// the bytes can hold. Every refusal must come with a reason, every accepted
// sample must lie within maxval, and the fatal wrapper must end the run with
// status 1 and nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/pgm.h"
#include "imagelib/report.h"
#include "tests/fuzz/byte_stream.h"

namespace {

// A row wider than this cannot be complete in an input of the sizes the
// fuzzer makes, so reading it would only test the allocator.
constexpr int max_cols = 1 << 16;

void read_whole_image(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = korvind::open_byte_stream(data, size);
  int cols = 0, rows = 0, format = 0;
  korvind::gray maxval = 0;
  std::string why;
  if (!korvind::read_pgm_header(in, &cols, &rows, &maxval, &format, &why)) {
    if (why.empty()) std::abort();
    std::fclose(in);
    return;
  }
  if (cols < 0 || rows < 0 || maxval < 1 || maxval > 65535) std::abort();
  // With no columns a row consumes no bytes, so the row count could loop for
  // 2^31 rounds of nothing; every wider row consumes at least one byte.
  if (cols > 0 && cols <= max_cols) {
    std::vector<korvind::gray> row(static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
      if (!korvind::read_pgm_row(in, row.data(), cols, maxval, format, &why)) {
        if (why.empty()) std::abort();
        break;
      }
      for (korvind::gray s : row)
        if (s > maxval) std::abort();
    }
  }
  std::fclose(in);
}

void read_header_or_end(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = korvind::open_byte_stream(data, size);
  int cols = 0, rows = 0, format = 0;
  korvind::gray maxval = 0;
  try {
    korvind::pgm_readpgminit(in, &cols, &rows, &maxval, &format);
  } catch (const korvind::run_ended& end) {
    if (end.status != 1) std::abort();
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_whole_image(data, size);
  read_header_or_end(data, size);
  return 0;
}
