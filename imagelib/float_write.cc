#include "imagelib/float_write.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

namespace korvind {

namespace {

constexpr std::uint64_t tiff_limit = std::uint64_t{1} << 32;

// Strips of about this many bytes, so that readers need no large buffers.
constexpr std::uint64_t strip_bytes = 65536;

// The tags of a page's directory, in ascending order as TIFF requires.
constexpr int tiff_entries = 14;

void put_u16(std::vector<unsigned char>* b, std::uint32_t v) {
  b->push_back(static_cast<unsigned char>(v));
  b->push_back(static_cast<unsigned char>(v >> 8));
}

void put_u32(std::vector<unsigned char>* b, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b->push_back(static_cast<unsigned char>(v >> shift));
}

std::uint64_t row_bytes(int cols) { return 4 * static_cast<std::uint64_t>(cols); }

std::uint64_t data_bytes(int rows, int cols) {
  return static_cast<std::uint64_t>(rows) * row_bytes(cols);
}

std::uint64_t rows_per_strip(int rows, int cols) {
  const std::uint64_t per = row_bytes(cols) >= strip_bytes ? 1 : strip_bytes / row_bytes(cols);
  return per < static_cast<std::uint64_t>(rows) ? per : static_cast<std::uint64_t>(rows);
}

std::uint64_t strip_count(int rows, int cols) {
  const std::uint64_t per = rows_per_strip(rows, cols);
  return (static_cast<std::uint64_t>(rows) + per - 1) / per;
}

// The bytes of a page's directory: the entries, the next offset, the two
// resolutions and, for more than one strip, the strips' offsets and sizes.
std::uint64_t directory_bytes(int rows, int cols) {
  const std::uint64_t strips = strip_count(rows, cols);
  return 2 + 12 * tiff_entries + 4 + 16 + (strips > 1 ? 8 * strips : 0);
}

enum tiff_type : std::uint32_t { tiff_short = 3, tiff_long = 4, tiff_rational = 5 };

void put_entry(std::vector<unsigned char>* b, std::uint32_t tag, tiff_type type,
               std::uint64_t count, std::uint64_t value) {
  put_u16(b, tag);
  put_u16(b, type);
  put_u32(b, static_cast<std::uint32_t>(count));
  if (type == tiff_short && count == 1) {
    put_u16(b, static_cast<std::uint32_t>(value));
    put_u16(b, 0);
  } else {
    put_u32(b, static_cast<std::uint32_t>(value));
  }
}

// The directory of page p with rows of its rows, written where all of its
// rows would end, and pointing at next (0: the last page). Every offset in it
// is below 2^32: the page was refused otherwise.
void put_directory(std::vector<unsigned char>* b, const tiff_page& p, int rows,
                   std::uint64_t next) {
  const int cols = p.cols;
  const std::uint64_t at = p.start + data_bytes(p.rows, cols);
  const std::uint64_t strips = strip_count(rows, cols);
  const std::uint64_t per = rows_per_strip(rows, cols);
  const std::uint64_t extra = at + 2 + 12 * tiff_entries + 4;
  const std::uint64_t offsets_at = extra + 16;
  const std::uint64_t counts_at = offsets_at + 4 * strips;
  put_u16(b, tiff_entries);
  put_entry(b, 256, tiff_long, 1, static_cast<std::uint64_t>(cols));  // ImageWidth
  put_entry(b, 257, tiff_long, 1, static_cast<std::uint64_t>(rows));  // ImageLength
  put_entry(b, 258, tiff_short, 1, 32);                                // BitsPerSample
  put_entry(b, 259, tiff_short, 1, 1);                                 // Compression: none
  put_entry(b, 262, tiff_short, 1, 1);                                 // Photometric: black is 0
  put_entry(b, 273, tiff_long, strips, strips > 1 ? offsets_at : p.start);  // StripOffsets
  put_entry(b, 277, tiff_short, 1, 1);                                 // SamplesPerPixel
  put_entry(b, 278, tiff_long, 1, per);                                // RowsPerStrip
  put_entry(b, 279, tiff_long, strips,
            strips > 1 ? counts_at : data_bytes(rows, cols));          // StripByteCounts
  put_entry(b, 282, tiff_rational, 1, extra);                          // XResolution
  put_entry(b, 283, tiff_rational, 1, extra + 8);                      // YResolution
  put_entry(b, 284, tiff_short, 1, 1);                                 // PlanarConfiguration
  put_entry(b, 296, tiff_short, 1, 1);                                 // ResolutionUnit: none
  put_entry(b, 339, tiff_short, 1, 3);                                 // SampleFormat: float
  put_u32(b, static_cast<std::uint32_t>(next));
  for (int i = 0; i < 4; ++i) put_u32(b, 1);  // 1/1 pixel per unit, both ways
  if (strips > 1) {
    const std::uint64_t strip = per * row_bytes(cols);
    for (std::uint64_t s = 0; s < strips; ++s)
      put_u32(b, static_cast<std::uint32_t>(p.start + s * strip));
    for (std::uint64_t s = 0; s < strips; ++s) {
      const std::uint64_t left = data_bytes(rows, cols) - s * strip;
      put_u32(b, static_cast<std::uint32_t>(left < strip ? left : strip));
    }
  }
}

// Where page p's directory lies: after all of its rows.
std::uint64_t directory_at(const tiff_page& p) { return p.start + data_bytes(p.rows, p.cols); }

// Before the first row of the page: the directory of the page before it,
// pointing here, or the file header.
void start_page(float_writer* w) {
  if (w->before.open) {
    put_directory(&w->bytes, w->before, w->before.rows, directory_at(w->page));
    w->before.open = false;
  } else {
    // The byte order, 42, and where the first directory lies.
    w->bytes.push_back('I');
    w->bytes.push_back('I');
    put_u16(&w->bytes, 42);
    put_u32(&w->bytes, static_cast<std::uint32_t>(directory_at(w->page)));
  }
  w->page.started = true;
}

bool write_bytes(float_writer* w, const void* data, std::size_t size) {
  const bool written = !w->failed && std::fwrite(data, 1, size, w->out) == size &&
                       !std::ferror(w->out);
  w->written += size;
  if (!written) w->failed = true;
  return written;
}

void put_npy_header(float_writer* w, const pgm_header& header) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                     std::to_string(header.rows) + ", " + std::to_string(header.cols) + "), }";
  // Magic, version and length take 10 bytes; the header ends in a line end,
  // padded with spaces so that the data starts on a multiple of 64.
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  static const unsigned char magic[] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  w->bytes.insert(w->bytes.end(), magic, magic + sizeof magic);
  put_u16(&w->bytes, static_cast<std::uint32_t>(dict.size()));
  w->bytes.insert(w->bytes.end(), dict.begin(), dict.end());
}

std::string write_failure() {
  return std::string("cannot write the output image: ") + std::strerror(errno);
}

}  // namespace

bool output_format_named(const char* name, output_format* format) {
  if (strcasecmp(name, "pgm") == 0)
    *format = output_format::pgm;
  else if (strcasecmp(name, "npy") == 0)
    *format = output_format::npy;
  else if (strcasecmp(name, "tiff") == 0)
    *format = output_format::tiff;
  else
    return false;
  return true;
}

bool begin_float_image(float_writer* w, const pgm_header& header, std::string* why) {
  if (w->format == output_format::npy) {
    put_npy_header(w, header);
    return write_float_pending(w, why);
  }
  if (header.rows <= 0 || header.cols <= 0) {
    *why = "a TIFF page cannot hold an image of " + std::to_string(header.cols) + " x " +
           std::to_string(header.rows) + " pixels";
    return false;
  }
  // Where this page's rows would start, and where its directory would end.
  const tiff_page& last = w->page;
  const std::uint64_t start =
      last.open ? directory_at(last) + directory_bytes(last.rows, last.cols) : 8;
  const std::uint64_t end = start + data_bytes(header.rows, header.cols) +
                            directory_bytes(header.rows, header.cols);
  if (end > tiff_limit) {
    *why = "the " + std::to_string(header.cols) + " x " + std::to_string(header.rows) +
           " image would take the TIFF output past 4 GiB (" + std::to_string(end) +
           " bytes), the limit of classic TIFF; write the images to several files, or use "
           "-format npy";
    return false;
  }
  // Nothing is written yet: the directory of the page before waits for this
  // page's first row, so that a failure before it can still end the stream.
  w->before = w->page;
  w->page = tiff_page();
  w->page.open = true;
  w->page.cols = header.cols;
  w->page.rows = header.rows;
  w->page.start = start;
  return true;
}

void put_float_row(float_writer* w, int cols) {
  if (w->format == output_format::tiff && !w->page.started) start_page(w);
  std::vector<unsigned char>& b = w->bytes;
  const std::size_t at = b.size();
  const std::size_t n = static_cast<std::size_t>(cols);
  b.resize(at + 4 * n);
  unsigned char* p = b.data() + at;
  const float* v = w->values.data();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The machine's own float bytes are the file's.
  std::memcpy(p, v, 4 * n);
#else
  for (std::size_t c = 0; c < n; ++c) {
    std::uint32_t u;
    std::memcpy(&u, &v[c], 4);
    p[4 * c] = static_cast<unsigned char>(u);
    p[4 * c + 1] = static_cast<unsigned char>(u >> 8);
    p[4 * c + 2] = static_cast<unsigned char>(u >> 16);
    p[4 * c + 3] = static_cast<unsigned char>(u >> 24);
  }
#endif
  ++w->page.rows_put;
}

bool write_float_pending(float_writer* w, std::string* why) {
  std::vector<unsigned char>& bytes = w->bytes;
  if (bytes.empty()) return true;
  const bool written = write_bytes(w, bytes.data(), bytes.size());
  bytes.clear();
  if (written) {
    w->page.rows_out = w->page.rows_put;
    return true;
  }
  *why = write_failure();
  return false;
}

bool end_float_stream(float_writer* w, std::string* why) {
  if (w->format != output_format::tiff) return true;
  if (w->page.open && w->page.started) {
    put_directory(&w->bytes, w->page, w->page.rows, 0);
    w->page.open = false;
  } else if (w->before.open) {
    put_directory(&w->bytes, w->before, w->before.rows, 0);
    w->before.open = false;
  }
  return write_float_pending(w, why);
}

void end_float_stream_on_failure(float_writer* w) {
  if (w == nullptr || w->format != output_format::tiff || w->failed) return;
  std::string why;
  if (!write_float_pending(w, &why)) return;  // nothing more can be written
  tiff_page& p = w->page;
  if (p.open && p.started && p.rows_out < static_cast<std::uint64_t>(p.rows)) {
    // Its directory was announced after all of its rows: zeros up to there,
    // then a directory that describes the rows written.
    static const unsigned char zeros[65536] = {};
    std::uint64_t left = (static_cast<std::uint64_t>(p.rows) - p.rows_out) * row_bytes(p.cols);
    while (left > 0) {
      const std::size_t n = left < sizeof zeros ? static_cast<std::size_t>(left) : sizeof zeros;
      if (!write_bytes(w, zeros, n)) return;
      left -= n;
    }
    put_directory(&w->bytes, p, static_cast<int>(p.rows_out), 0);
    p.open = false;
  }
  end_float_stream(w, &why);
}

}  // namespace korvind
