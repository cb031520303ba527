#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imagelib/pgm.h"
#include "imagelib/vector_clones.h"

namespace korvind {

namespace {

std::string write_failure() {
  return std::string("cannot write the output image: ") + std::strerror(errno);
}

}  // namespace

bool write_pgm_header(pgm_writer* writer, const pgm_header& header, std::string* why) {
  std::FILE* out = writer->out;
  const bool ok =
      std::fprintf(out, "P5\n%d %d\n%u\n", header.cols, header.rows, header.maxval) > 0;
  if (ok && !std::ferror(out)) return true;
  *why = write_failure();
  return false;
}

KORVIND_VECTOR_CLONES
void put_pgm_row(pgm_writer* writer, const gray* row, int cols, gray maxval) {
  const std::size_t width = maxval > 255 ? 2 : 1;
  std::vector<unsigned char>& bytes = writer->bytes;
  const std::size_t at = bytes.size();
  bytes.resize(at + static_cast<std::size_t>(cols) * width);
  // Loops without branches, which the compiler turns into vector code. The
  // engine has saturated the samples and counted them; the minimum only
  // makes sure that no sample ever wraps in its bytes.
  unsigned char* b = bytes.data() + at;
  if (width == 2) {
    for (int c = 0; c < cols; ++c) {
      const gray v = std::min(row[c], maxval);
      b[2 * c] = static_cast<unsigned char>(v >> 8);
      b[2 * c + 1] = static_cast<unsigned char>(v);
    }
  } else {
    for (int c = 0; c < cols; ++c) b[c] = static_cast<unsigned char>(std::min(row[c], maxval));
  }
}

bool write_pgm_pending(pgm_writer* writer, std::string* why) {
  std::vector<unsigned char>& bytes = writer->bytes;
  // An empty vector may have no buffer, and fwrite takes none, even for 0 bytes.
  if (bytes.empty()) return true;
  std::FILE* out = writer->out;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && !std::ferror(out);
  bytes.clear();
  if (written) return true;
  *why = write_failure();
  return false;
}

bool write_pgm_row(pgm_writer* writer, const gray* row, int cols, gray maxval, std::string* why) {
  put_pgm_row(writer, row, cols, maxval);
  return write_pgm_pending(writer, why);
}

}  // namespace korvind
