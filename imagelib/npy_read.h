#ifndef KORVIND_IMAGELIB_NPY_READ_H
#define KORVIND_IMAGELIB_NPY_READ_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "korvind/korvind.h"

// NPY input, numpy's own array files (numpy.save), read by hand: the format
// is a short header and the samples.
//
// Reads format versions 1.0, 2.0 and 3.0; dtypes uint8, uint16, uint32,
// float32 and float64 in either byte order ('<', '>', '=' for this machine's,
// '|' for one-byte types); 2-D arrays (rows, cols), one image each, and 3-D
// arrays (frames, rows, cols), one image per frame. Arrays may follow one
// another in a stream, as repeated numpy.save calls on one open file (and
// korvind's own NPY output) write them; each is read in turn.
//
// C order streams: rows are read when asked for, straight into the caller's
// memory, so memory is what the caller asks for at a time, never the array.
// Fortran order (a 2-D array only) stores the image column after column, so
// no row is complete before the last column: such an array is read whole,
// and its rows are gathered from it (transposed once, as they are asked for).
//
// Not read, each with a reason that names it and what to do: other dtypes
// (signed integers, bool, 64-bit integers, float16 and longer floats,
// complex, objects, strings, structured dtypes), other numbers of
// dimensions, 3-D arrays in Fortran order (their frames cannot be read one
// at a time), arrays of no frames or of empty frames, sides above
// 2147483647, shapes of more than 2^63 bytes, headers of other versions or
// above 1 MiB, and input that ends before the last row (a 3-D array tells
// how many frames came whole).

namespace korvind {

// One array's header.
struct npy_array {
  int dims = 2;    // 2: one image; 3: frames of images
  int frames = 1;  // 1 for 2-D
  int rows = 0;
  int cols = 0;
  sample_type type = sample_type::u8;
  bool swap = false;     // stored in the byte order other than this machine's
  bool fortran = false;  // column after column (2-D only)
};

// Core: one array's header, from its magic number "\x93NUMPY" to the end of
// its header text, in p[0 .. size). On success fills *array and *used (the
// header's length: the samples start there) and returns true; otherwise sets
// *why to a one-line reason ("bad NPY header: ..." for a damaged header, or
// what is not read and what to do) and returns false. No I/O.
bool parse_npy_header(const unsigned char* p, std::size_t size, npy_array* array,
                      std::size_t* used, std::string* why);

// The reading of one stream of arrays.
struct npy_reader {
  std::FILE* in = nullptr;
  npy_array array;
  bool begun = false;  // an array's header has been read
  int frame = 0;       // the frame being read, from 1
  int rows_left = 0;   // its rows not yet read
  int rows_given = 0;  // Fortran order: rows already handed out
  std::vector<unsigned char> whole;  // Fortran order: the array as stored
};

// Reads the next image's header: the next frame of the array being read, or
// the first of the next array, whose first bytes, when a caller has read them
// already to tell the format, are in held. Fills *array with that array's
// header and returns true; or sets *why and returns false. A stream that
// ends where a frame should begin is "truncated after frame K of N".
bool begin_npy_image(npy_reader* reader, const std::string& held, npy_array* array,
                     std::string* why);

// Reads the next count rows (at most the image's rows not yet read) into
// rows, row r at rows + r * stride bytes, as array.type samples in this
// machine's byte order. Returns how many rows were read whole; when fewer
// than count, *why says why the next one could not be.
int read_npy_rows(npy_reader* reader, void* rows, std::ptrdiff_t stride, int count,
                  std::string* why);

// After an image's last row: whether another follows, a frame of this array
// or (anything at all in the stream) the next array. A read error counts as
// something, so that reading that header tells it.
bool another_npy_image(npy_reader* reader);

}  // namespace korvind

#endif
