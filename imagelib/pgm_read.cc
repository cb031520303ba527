#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "imagelib/pgm.h"
#include "imagelib/vector_clones.h"

namespace korvind {

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Why the stream stopped: a read error says so, anything else is a short file.
std::string end_reason(std::FILE* in, const char* what) {
  if (std::ferror(in)) return std::string("read error before ") + what + ": " + std::strerror(errno);
  return std::string("input ends before ") + what;
}

// Skips whitespace and '#' comments. Returns the first other byte (or EOF).
int skip_space(std::FILE* in) {
  int c = getc(in);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = getc(in);
    } else if (!is_space(c)) {
      return c;
    }
    c = getc(in);
  }
}

// How a number may end. A header field ends in whitespace or a comment: the
// single separator before raw samples is consumed with it, and "3px" is no
// width. A plain sample ends at the first byte that is not a digit, which is
// left for what follows: another sample, the next image, or anything after
// the last row, none of which is this sample's matter.
enum class number_end { header_field, sample };

// Reads a non-negative decimal number up to limit after optional whitespace and
// comments.
bool read_number(std::FILE* in, unsigned long limit, unsigned long* value, const char* what,
                 number_end end, std::string* why) {
  int c = skip_space(in);
  if (c == EOF) {
    *why = end_reason(in, what);
    return false;
  }
  if (c < '0' || c > '9') {
    *why = std::string(what) + " is not a number";
    return false;
  }
  unsigned long v = 0;
  while (c >= '0' && c <= '9') {
    const unsigned long digit = static_cast<unsigned long>(c - '0');
    if (v > (limit - digit) / 10) {
      *why = std::string(what) + " is too large";
      return false;
    }
    v = v * 10 + digit;
    c = getc(in);
  }
  if (c == '#') {
    // A comment right after the number: stop at its line end, which is the separator.
    while (c != '\n' && c != '\r' && c != EOF) c = getc(in);
  } else if (c != EOF && !is_space(c)) {
    if (end == number_end::header_field) {
      *why = std::string(what) + " is not a number";
      return false;
    }
    ungetc(c, in);
  }
  *value = v;
  return true;
}

const char* magic_name(int c) {
  switch (c) {
    case '1': case '4': return "a bitmap (PBM) image";
    case '3': case '6': return "a colour (PPM) image";
    case '7': return "an arbitrary map (PAM) image";
    default: return nullptr;
  }
}


std::string above_maxval(unsigned long sample, int c, gray maxval) {
  return "sample " + std::to_string(sample) + " in column " + std::to_string(c + 1) +
         " is above maxval " + std::to_string(maxval);
}

// Fetches the raw bytes of the next rows at once: one read for many rows
// keeps large images cheap. Never past the image's last row, so that what
// follows the image stays in the stream.
void fetch_raw_rows(pgm_reader* reader, std::size_t row_bytes) {
  const int rows = std::max(1, std::min(reader->batch_rows, reader->rows_left));
  std::vector<unsigned char>& bytes = reader->bytes;
  bytes.resize(row_bytes * static_cast<std::size_t>(rows));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), reader->in));
  reader->taken = 0;
  reader->rows_left -= rows;
}

KORVIND_VECTOR_CLONES
bool read_raw_row(pgm_reader* reader, gray* row, int cols, gray maxval, std::string* why) {
  const std::size_t width = maxval > 255 ? 2 : 1;
  const std::size_t size = static_cast<std::size_t>(cols) * width;
  // fread takes no null buffer, which an empty vector may have.
  if (size == 0) return true;
  if (reader->taken == reader->bytes.size()) fetch_raw_rows(reader, size);
  if (reader->bytes.size() - reader->taken < size) {
    *why = end_reason(reader->in, "the end of the row");
    return false;
  }
  const unsigned char* b = reader->bytes.data() + reader->taken;
  reader->taken += size;
  // Decoded first and checked after, in loops without branches that the
  // compiler turns into vector code: a row is mostly good.
  if (width == 2) {
    for (int c = 0; c < cols; ++c)
      row[c] = static_cast<gray>(b[2 * c]) << 8 | static_cast<gray>(b[2 * c + 1]);
  } else {
    for (int c = 0; c < cols; ++c) row[c] = b[c];
  }
  gray largest = 0;
  for (int c = 0; c < cols; ++c) largest = std::max(largest, row[c]);
  if (largest <= maxval) return true;
  int c = 0;
  while (row[c] <= maxval) ++c;
  *why = above_maxval(row[c], c, maxval);
  return false;
}

}  // namespace

bool read_pgm_header(std::FILE* in, pgm_header* header, std::string* why) {
  const int p = getc(in);
  const int kind = p == EOF ? EOF : getc(in);
  return read_pgm_header_after(in, p, kind, header, why);
}

bool read_pgm_header_after(std::FILE* in, int p, int kind, pgm_header* header, std::string* why) {
  if (p == EOF) {
    *why = std::ferror(in) ? end_reason(in, "the header") : "empty input: no PGM image";
    return false;
  }
  if (p != 'P' || (kind != '2' && kind != '5')) {
    const char* name = p == 'P' ? magic_name(kind) : nullptr;
    *why = std::string("not a PGM image") + (name ? std::string(": it is ") + name : "") +
           "; only P2 and P5 graymaps are read";
    return false;
  }
  unsigned long width = 0, height = 0, max = 0;
  if (!read_number(in, INT_MAX, &width, "the width", number_end::header_field, why) ||
      !read_number(in, INT_MAX, &height, "the height", number_end::header_field, why) ||
      !read_number(in, 65535, &max, "maxval", number_end::header_field, why))
    return false;
  if (max == 0) {
    *why = "maxval is 0; it must be 1 to 65535";
    return false;
  }
  header->cols = static_cast<int>(width);
  header->rows = static_cast<int>(height);
  header->maxval = static_cast<gray>(max);
  header->format = kind == '2' ? pgm_plain : pgm_raw;
  return true;
}

bool read_pgm_row(pgm_reader* reader, const pgm_header& header, gray* row, std::string* why) {
  const gray maxval = header.maxval;
  if (header.format == pgm_raw) return read_raw_row(reader, row, header.cols, maxval, why);
  for (int c = 0; c < header.cols; ++c) {
    unsigned long v = 0;
    // Any plain sample past 65535 is above every maxval, so a loose limit is
    // enough to tell "above maxval" from "too large".
    if (!read_number(reader->in, ULONG_MAX / 2, &v, "the next sample", number_end::sample, why))
      return false;
    if (v > maxval) {
      *why = above_maxval(v, c, maxval);
      return false;
    }
    row[c] = static_cast<gray>(v);
  }
  return true;
}

bool another_pgm_image(std::FILE* in) {
  const int c = skip_space(in);
  if (c == EOF) return std::ferror(in) != 0;
  ungetc(c, in);
  return true;
}

}  // namespace korvind
