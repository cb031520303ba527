#ifndef KORVIND_IMAGELIB_PGM_H
#define KORVIND_IMAGELIB_PGM_H

#include <cstdint>
#include <cstdio>
#include <string>

// PGM input and output.
//
// Reads plain ("P2") and raw ("P5") graymaps with maxval 1..65535; raw samples
// are one byte when maxval < 256, else two, most significant first. Comments
// ('#' to the end of the line) may stand wherever whitespace may in the header,
// and between plain samples. Only the first image of a stream is read.
// Not accepted: any other magic number (bitmaps, colour and arbitrary maps),
// header numbers that are not plain decimal or exceed 2147483647, maxval 0 or
// above 65535, samples above maxval, and input that ends before the last row.
//
// Writes raw "P5" only. The writer saturates samples above maxval at maxval,
// counts them, and tells about them once, when standard output is closed.

namespace korvind {

using gray = std::uint32_t;

// Format codes handed back to the row reader.
constexpr int pgm_plain = 2;
constexpr int pgm_raw = 5;

// Reads the header. On success fills the four fields and returns true; on
// failure sets *why to a one-line reason and returns false. Reports nothing.
bool read_pgm_header(std::FILE* in, int* cols, int* rows, gray* maxval, int* format,
                     std::string* why);

// Reads the next row of cols samples into row. On failure sets *why (what was
// wrong, without the row number, which the caller knows) and returns false.
bool read_pgm_row(std::FILE* in, gray* row, int cols, gray maxval, int format, std::string* why);

// read_pgm_header that reports a failure with pm_error instead of returning.
void pgm_readpgminit(std::FILE* in, int* cols, int* rows, gray* maxval, int* format);

// Writes a raw PGM header. format is unused (always raw). A write failure is
// reported with pm_error.
void pgm_writepgminit(std::FILE* out, int cols, int rows, gray maxval, int format);

// Appends one row, saturating samples above maxval (see above). On a write
// failure sets *why and returns false. Reports nothing.
bool write_pgm_row(std::FILE* out, const gray* row, int cols, gray maxval, std::string* why);

// write_pgm_row that reports a failure with pm_error instead of returning.
void pgm_writepgmrow(std::FILE* out, const gray* row, int cols, gray maxval, int format);

// Samples the writer has saturated so far, and the largest value it was given.
std::uint64_t pgm_clipped_samples();
gray pgm_largest_sample();

}  // namespace korvind

#endif
