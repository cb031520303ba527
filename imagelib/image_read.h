#ifndef KORVIND_IMAGELIB_IMAGE_READ_H
#define KORVIND_IMAGELIB_IMAGE_READ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagelib/image_header.h"
#include "imagelib/npy_read.h"
#include "imagelib/pgm.h"
#include "imagelib/tiff_read.h"

// The images of one input, whatever its format: PGM (pgm.h), NPY
// (npy_read.h) or TIFF (tiff_read.h), told apart by the input's first bytes
// (input_sniff.h), which may come through a pipe: the bytes read to tell the
// format are handed to its reader, so nothing is lost. Known formats that are
// not read are refused with a reason that names them and says what to do;
// bytes that match nothing known get the PGM reader's reason. A stream holds
// images of one format: PGM images one after another, NPY arrays one after
// another (each 2-D array an image, each frame of a 3-D one an image), or the
// pages of one TIFF file.
//
//   image_reader reader;
//   reader.in = input;
//   for (;;) {
//     image_header h;
//     if (!read_image_header(&reader, &h, &why)) fail(why);
//     reader.batch_rows = window;
//     ... read_image_rows(&reader, rows, stride, n, &why) until h.rows are read ...
//     if (!another_image(&reader)) break;
//   }

namespace korvind {

struct image_reader {
  std::FILE* in = nullptr;  // set by the caller, which keeps and closes it
  // PGM: raw rows fetched in one read at most (pgm_reader's batch_rows); the
  // caller may set it between the header and the rows, to its window.
  int batch_rows = 1;

  // The reader's own.
  bool started = false;  // the format is known
  image_format format = image_format::pgm;
  std::string held;  // bytes read to tell the format, not yet handed on
  pgm_reader pgm;
  pgm_header pgm_image;
  npy_reader npy;
  tiff_input_ptr tiff;
  int rows_left = 0;  // of the current image
};

// Reads the next image's header: on the first call, after telling the
// input's format from its first bytes; after that, the image another_image
// announced. On success fills *header and sets the image's rows to be read;
// on failure sets *why to the whole one-line reason (a PGM header's as
// "bad PGM header: ...", as the command line has always said it) and returns
// false. Reports nothing.
bool read_image_header(image_reader* reader, image_header* header, std::string* why);

// Reads the next count rows of the image into caller memory, row r at
// rows + r * stride bytes (stride a multiple of the sample size; memory for
// count rows of header.cols samples of header.type), in this machine's byte
// order. Never reads past the image's last row, so the next image stays in
// the stream. Returns the number of rows read whole; when fewer than count,
// *why says why the next row could not be had, without its row number (the
// caller knows it): a truncated stream, a read error, a sample above a PGM's
// maxval, data libtiff cannot decode, or more rows asked for than are left.
int read_image_rows(image_reader* reader, void* rows, std::ptrdiff_t stride, int count,
                    std::string* why);

// After an image's last row: whether another follows (PGM: anything but
// whitespace and comments; NPY: a frame left in the array, or any byte; TIFF:
// a next directory). A read error or a damaged next directory counts as
// another, so that read_image_header tells it. With a camera on a pipe this
// waits for the next image's first byte.
bool another_image(image_reader* reader);

}  // namespace korvind

#endif
