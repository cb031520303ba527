#ifndef KORVIND_IMAGELIB_TIFF_READ_H
#define KORVIND_IMAGELIB_TIFF_READ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "imagelib/image_header.h"

// TIFF input through libtiff (4.5 or later), which parses and decodes; this
// file chooses what is read and words what is not.
//
// Reads classic TIFF and BigTIFF, either byte order; every page (directory
// chain entry) is an image, and pages may differ in size and type. A page
// has one sample per pixel, min-is-black or min-is-white: the samples are
// read as stored in either case, because they are the measurement and the
// photometric tag only tells a viewer how to show them (ImageJ writes
// min-is-white for an inverted lookup table). Samples: 8, 16 or 32-bit
// unsigned (or untyped), 32 or 64-bit IEEE float. Strips or tiles,
// uncompressed or compressed without loss: LZW, Deflate (either tag),
// PackBits, ZSTD and LZMA, with any predictor libtiff undoes. Rows stay as
// stored, whatever the orientation tag says; sub-IFDs are not followed.
//
// Memory per page: strips are decoded a row at a time through libtiff's
// scanline reading (which reads large strips in parts), tiles a row of tiles
// at a time.
//
// TIFF needs seeking, so it is read from a regular file only, named or as
// standard input, never from a pipe. A file cut short reads its whole pages
// and then says where it was cut: every page's strips or tiles are checked
// to lie within the file before its first row ("truncated after page K of
// N"), and the directory chain is walked here as stored (entry counts and
// links only), because libtiff ends a chain quietly at a link past the end
// of the file ("truncated after page K: the next page's directory lies past
// the end of the file"; N is said only where the chain is whole).
// libtiff's errors and warnings go into the reasons, never to a standard
// stream.
//
// Not read, each with a reason that names it and what to do: colour (more
// than one sample per pixel), palette, other photometric interpretations,
// other bit depths (bitmaps, 12-bit, 16-bit float, ...), signed integer and
// complex samples, lossy or other compression (JPEG, WebP, LERC, CCITT,
// ...), and sides above 2147483647.
//
// Built without libtiff (tiff_read_absent.cc), opening says so.

namespace korvind {

struct tiff_input;  // libtiff's handle and the page being read
struct tiff_input_closer {
  void operator()(tiff_input* tiff) const;
};
using tiff_input_ptr = std::unique_ptr<tiff_input, tiff_input_closer>;

// Opens the TIFF file in in, which begins at byte start of it (where the
// caller first found it; -1 when in cannot seek, which is refused). in
// stays the caller's: the reader reads and seeks it but never closes it. On
// success sets *tiff and returns true; otherwise sets *why.
bool open_tiff(std::FILE* in, std::int64_t start, tiff_input_ptr* tiff, std::string* why);

// The next page's header: the first page on the first call, then the page
// another_tiff_page announced. format is tiff. On failure sets *why.
bool read_tiff_header(tiff_input* tiff, image_header* header, std::string* why);

// Reads the next count rows of the page (at most those not yet read) into
// rows, row r at rows + r * stride bytes, in the header's type and this
// machine's byte order. Returns how many rows were read whole; when fewer
// than count, *why says why the next one could not be.
int read_tiff_rows(tiff_input* tiff, void* rows, std::ptrdiff_t stride, int count,
                   std::string* why);

// After a page: whether the file names another. A link to a directory that
// cannot be read (past the end of a file cut short, say) counts as one, so
// that reading its header tells why.
bool another_tiff_page(tiff_input* tiff);

}  // namespace korvind

#endif
