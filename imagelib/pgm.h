#ifndef KORVIND_IMAGELIB_PGM_H
#define KORVIND_IMAGELIB_PGM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>


// PGM input and output.
//
// Reads plain ("P2") and raw ("P5") graymaps with maxval 1..65535; raw samples
// are one byte when maxval < 256, else two, most significant first. Comments
// ('#' to the end of the line) may stand wherever whitespace may in the header,
// and between plain samples. A plain sample ends at the first byte that is not
// a digit. Nothing past an image's last sample is read, so a stream may hold
// any number of images one after another, with whitespace and comments
// between them and after the last.
// Not accepted: any other magic number (bitmaps, colour and arbitrary maps),
// header numbers that are not plain decimal or exceed 2147483647, maxval 0 or
// above 65535, samples above maxval, and input that ends before the last row.
//
// Writes raw "P5" only. Samples above maxval are written as maxval, never
// wrapped; counting them is the caller's matter (the engine saturates its
// samples and counts them before they come here).

namespace korvind {

using gray = std::uint32_t;

// Format codes handed back to the row reader.
constexpr int pgm_plain = 2;
constexpr int pgm_raw = 5;

struct pgm_header {
  int cols = 0;
  int rows = 0;
  gray maxval = 0;
  int format = 0;  // pgm_plain or pgm_raw
};

// Reads the header. On success fills *header and returns true; on failure
// sets *why to a one-line reason and returns false. Reports nothing.
bool read_pgm_header(std::FILE* in, pgm_header* header, std::string* why);

// read_pgm_header for a caller that has already taken the input's first two
// bytes, p and kind (EOF where the input ended), to tell its format: the
// same header, and the same reasons.
bool read_pgm_header_after(std::FILE* in, int p, int kind, pgm_header* header, std::string* why);

// After an image's last row: skips whitespace and comments and tells whether
// anything else follows, which must then be the next image's header. A read error
// counts as something, so that reading that header tells it.
bool another_pgm_image(std::FILE* in);

// The rows of one input stream. Raw rows are fetched up to batch_rows at a
// time, never more than rows_left, the image's rows not yet fetched (set it
// from the header; with 0 the reader fetches one row at a time), so that the
// stream stays at the end of the image. The fetched bytes are the reader's
// own, so that nothing is shared between runs.
struct pgm_reader {
  std::FILE* in = nullptr;
  int batch_rows = 1;
  int rows_left = 0;
  std::vector<unsigned char> bytes;  // raw rows fetched
  std::size_t taken = 0;             // of them, the bytes handed out
};

// Reads the next row of header.cols samples into row. On failure sets *why
// (what was wrong, without the row number, which the caller knows) and
// returns false.
bool read_pgm_row(pgm_reader* reader, const pgm_header& header, gray* row, std::string* why);

// The rows of one output stream.
struct pgm_writer {
  std::FILE* out = nullptr;
  std::vector<unsigned char> bytes;  // rows encoded, not yet written
};

// Writes a raw PGM header for header's cols, rows and maxval. On a write
// failure sets *why and returns false.
bool write_pgm_header(pgm_writer* writer, const pgm_header& header, std::string* why);

// Encodes one row of cols samples after the writer's pending bytes, those
// above maxval as maxval. Nothing is written yet.
void put_pgm_row(pgm_writer* writer, const gray* row, int cols, gray maxval);

// Writes the pending bytes: many rows in one write keep large images cheap.
// On a write failure sets *why and returns false. Reports nothing.
bool write_pgm_pending(pgm_writer* writer, std::string* why);

// put_pgm_row and write_pgm_pending: appends one row to the output.
bool write_pgm_row(pgm_writer* writer, const gray* row, int cols, gray maxval, std::string* why);

}  // namespace korvind

#endif
