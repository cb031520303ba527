#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imagelib/pgm.h"
#include "imagelib/report.h"

namespace korvind {

namespace {

std::uint64_t clipped_samples = 0;
gray largest_sample = 0;

std::string write_failure() {
  return std::string("cannot write the output image: ") + std::strerror(errno);
}

void check_written(std::FILE* out, bool ok) {
  if (!ok || std::ferror(out)) pm_error("%s", write_failure().c_str());
}

}  // namespace

void pgm_writepgminit(std::FILE* out, int cols, int rows, gray maxval, int /*format*/) {
  check_written(out, std::fprintf(out, "P5\n%d %d\n%u\n", cols, rows, maxval) > 0);
}

bool write_pgm_row(std::FILE* out, const gray* row, int cols, gray maxval, std::string* why) {
  const std::size_t width = maxval > 255 ? 2 : 1;
  // One buffer per process: rows are written by the main thread only.
  static std::vector<unsigned char> bytes;
  bytes.resize(static_cast<std::size_t>(cols) * width);
  // Loops without branches, which the compiler turns into vector code.
  unsigned char* b = bytes.data();
  gray largest = largest_sample;
  std::uint64_t clipped = 0;
  for (int c = 0; c < cols; ++c) {
    largest = std::max(largest, row[c]);
    clipped += row[c] > maxval ? 1 : 0;
  }
  largest_sample = largest;
  clipped_samples += clipped;
  if (width == 2) {
    for (int c = 0; c < cols; ++c) {
      const gray v = std::min(row[c], maxval);
      b[2 * c] = static_cast<unsigned char>(v >> 8);
      b[2 * c + 1] = static_cast<unsigned char>(v);
    }
  } else {
    for (int c = 0; c < cols; ++c) b[c] = static_cast<unsigned char>(std::min(row[c], maxval));
  }
  // An empty vector may have no buffer, and fwrite takes none, even for 0 bytes.
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && !std::ferror(out))
    return true;
  *why = write_failure();
  return false;
}

void pgm_writepgmrow(std::FILE* out, const gray* row, int cols, gray maxval, int /*format*/) {
  std::string why;
  if (!write_pgm_row(out, row, cols, maxval, &why)) pm_error("%s", why.c_str());
}

std::uint64_t pgm_clipped_samples() { return clipped_samples; }
gray pgm_largest_sample() { return largest_sample; }

}  // namespace korvind
