/*
 * Reads images one after another from a single stream, choosing the PGM, NPY or TIFF reader from
 * the first bytes and giving the caller the same header and row calls for all three. The first
 * read_image_header settles the format, and later calls go straight to that reader. A header must
 * be read before its rows: it sets rows_left, which read_image_rows counts down. All state between
 * calls lives in the caller's image_reader.
 */
#include "imagelib/image_read.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>

#include "imagelib/input_sniff.h"

namespace korvind {

namespace {

// Where the input begins if it can seek (a regular file, named or as
// standard input, or a stream in memory), else -1: TIFF is read only so.
std::int64_t seekable_start(std::FILE* in) {
  const off_t at = ftello(in);
  if (at < 0) return -1;
  struct stat st;
  // A stream in memory has no descriptor, so a negative fd passes on the strength of ftello alone.
  const int fd = fileno(in);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return -1;
  return at;
}

// The image header of a PGM header read (ok), or the reason, worded as the
// command line has always worded it.
bool from_pgm(image_reader* reader, bool ok, image_header* header, std::string* why) {
  if (!ok) {
    *why = "bad PGM header: " + *why;
    return false;
  }
  const pgm_header& h = reader->pgm_image;
  header->cols = h.cols;
  header->rows = h.rows;
  header->type = sample_type::u32;
  header->maxval = h.maxval;
  header->format = image_format::pgm;
  return true;
}

bool npy_header_read(image_reader* reader, image_header* header, std::string* why) {
  npy_array a;
  const bool ok = begin_npy_image(&reader->npy, reader->held, &a, why);
  // Only the stream's first array has sniffed bytes waiting in held; emptied here, they are not
  // fed to the next array as well.
  reader->held.clear();
  if (!ok) return false;
  header->cols = a.cols;
  header->rows = a.rows;
  header->type = a.type;
  header->maxval = type_maxval(a.type);
  header->format = image_format::npy;
  return true;
}

// The first header: the format from the first bytes, then its reader.
bool first_header(image_reader* reader, image_header* header, std::string* why) {
  std::FILE* in = reader->in;
  // Taken before sniff_stream reads, so that it is the offset of the input's first byte, which
  // need not be 0.
  const std::int64_t start = seekable_start(in);
  std::string& held = reader->held;
  const sniff_result said = sniff_stream(in, &held);
  // Set even if the header then fails, so a later call never sniffs in mid-stream.
  reader->started = true;
  reader->pgm.in = in;
  reader->npy.in = in;
  switch (said.kind) {
    case input_kind::npy:
      reader->format = image_format::npy;
      return npy_header_read(reader, header, why);
    case input_kind::tiff:
      reader->format = image_format::tiff;
      held.clear();
      return open_tiff(in, start, &reader->tiff, why) &&
             read_tiff_header(reader->tiff.get(), header, why);
    case input_kind::refused:
      *why = said.reason;
      return false;
    default: {
      // PGM, or nothing known, which the PGM reader words. An input that
      // failed is told as the read error it is.
      reader->format = image_format::pgm;
      const bool failed = std::ferror(in) != 0;
      // The cast keeps a byte such as 0xFF at 255, distinct from the negative EOF. A one-byte
      // input gives that byte, then EOF.
      const auto byte = [&](std::size_t i) {
        return !failed && i < held.size() ? static_cast<unsigned char>(held[i]) : EOF;
      };
      const int p = byte(0), kind = byte(1);
      held.clear();
      return from_pgm(reader, read_pgm_header_after(in, p, kind, &reader->pgm_image, why), header,
                      why);
    }
  }
}

}  // namespace

std::uint32_t type_maxval(sample_type type) {
  switch (type) {
    case sample_type::u8: return 255;
    case sample_type::u16: return 65535;
    case sample_type::u32: return 4294967295u;
    default: return 0;
  }
}

bool read_image_header(image_reader* reader, image_header* header, std::string* why) {
  bool ok = false;
  if (!reader->started) {
    ok = first_header(reader, header, why);
  } else if (reader->format == image_format::pgm) {
    ok = from_pgm(reader, read_pgm_header(reader->in, &reader->pgm_image, why), header, why);
  } else if (reader->format == image_format::npy) {
    ok = npy_header_read(reader, header, why);
  } else {
    ok = read_tiff_header(reader->tiff.get(), header, why);
  }
  // After a failed header no rows are left, so read_image_rows cannot go on with the previous
  // image's count.
  reader->rows_left = ok ? header->rows : 0;
  reader->pgm.rows_left = reader->rows_left;
  return ok;
}

int read_image_rows(image_reader* reader, void* rows, std::ptrdiff_t stride, int count,
                    std::string* why) {
  const int wanted = count;
  // With 10 rows asked for and 4 left, count becomes 4; reading all 4 returns 4 with the reason
  // set below. If the reader stops at 2, done differs from count and the reader's own reason
  // stands.
  count = std::min(count, reader->rows_left);
  int done = 0;
  switch (reader->format) {
    case image_format::pgm: {
      reader->pgm.batch_rows = reader->batch_rows;
      auto* out = static_cast<unsigned char*>(rows);
      // The stride counts bytes, hence the unsigned char pointer: at stride 4096, row 3 starts
      // 12288 bytes in.
      while (done < count &&
             read_pgm_row(&reader->pgm, reader->pgm_image,
                          reinterpret_cast<gray*>(out + static_cast<std::ptrdiff_t>(done) * stride),
                          why))
        ++done;
      break;
    }
    case image_format::npy:
      done = read_npy_rows(&reader->npy, rows, stride, count, why);
      break;
    case image_format::tiff:
      done = read_tiff_rows(reader->tiff.get(), rows, stride, count, why);
      break;
  }
  reader->rows_left -= done;
  if (done == count && done < wanted) *why = "the image has no more rows";
  return done;
}

bool another_image(image_reader* reader) {
  switch (reader->format) {
    case image_format::pgm: return another_pgm_image(reader->in);
    case image_format::npy: return another_npy_image(&reader->npy);
    case image_format::tiff:
      // The format is set before open_tiff runs, so the pointer can be null after a failed
      // opening.
      return reader->tiff != nullptr && another_tiff_page(reader->tiff.get());
  }
  return false;
}

}  // namespace korvind
