#ifndef KORVIND_IMAGELIB_FLOAT_WRITE_H
#define KORVIND_IMAGELIB_FLOAT_WRITE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagelib/pgm.h"

// Output of 32-bit float images, streamed row by row without seeking, so
// that standard output may be a pipe.
//
// NPY: one array per image (format 1.0, '<f4', C order, shape (rows, cols)),
// header first, then the rows; arrays follow one another, so that repeated
// numpy.load calls on the open file read them in turn.
//
// TIFF: classic little-endian baseline TIFF, one 32-bit IEEE float sample per
// pixel, uncompressed strips; one page per image. Each page's rows come
// first and its directory after them. A directory holds the offset of the
// next one, so a page's directory is written only with the next image's
// first row (or at the end of the stream). Offsets are 32 bits: an image
// that would take the stream past 4 GiB is refused before any of it is
// written.

namespace korvind {

enum class output_format { pgm, npy, tiff };

// A TIFF page on its way out.
struct tiff_page {
  bool open = false;      // begun, its directory not yet written
  bool started = false;   // rows of it are in the output (or encoded for it)
  int cols = 0;
  int rows = 0;
  std::uint64_t start = 0;     // offset of its first row
  std::uint64_t rows_put = 0;  // rows encoded
  std::uint64_t rows_out = 0;  // rows written
};

// The format named (pgm, npy or tiff, any letter case); false for any other.
bool output_format_named(const char* name, output_format* format);

struct float_writer {
  std::FILE* out = nullptr;
  output_format format = output_format::npy;
  std::vector<float> values;         // one row, filled by the caller
  std::vector<unsigned char> bytes;  // rows encoded, not yet written
  std::uint64_t written = 0;         // bytes handed to out so far
  bool failed = false;               // a write failed: nothing more is written
  // TIFF: the page being written, and the one before it while that one's
  // directory waits for this page's first row.
  tiff_page page;
  tiff_page before;
};

// Starts an image of header's size: the NPY header, or for TIFF the
// directory of the page before (or the file header) and the page itself.
// False, with the reason in *why and nothing written, for a TIFF image with
// no rows or columns, or one that would pass the 4 GiB offset limit; false,
// with the reason, when the output fails.
bool begin_float_image(float_writer* writer, const pgm_header& header, std::string* why);

// Encodes writer->values[0 .. cols) after the pending bytes, little-endian.
void put_float_row(float_writer* writer, int cols);

// Writes the pending bytes. On a write failure sets *why and returns false.
bool write_float_pending(float_writer* writer, std::string* why);

// After the last image: the last TIFF page's directory. False, with the
// reason in *why, when the output fails.
bool end_float_stream(float_writer* writer, std::string* why);

// When the run ends on a failure: the rows encoded are written, and the TIFF
// stream is ended there, so that every complete image and row stays
// readable: a page cut short is padded with zeros up to where its directory
// was announced and described as the rows it got; a page with no rows is
// left out. Does nothing after a write failure. Reports nothing.
void end_float_stream_on_failure(float_writer* writer);

}  // namespace korvind

#endif
