#ifndef KORVIND_IMAGELIB_IMAGE_HEADER_H
#define KORVIND_IMAGELIB_IMAGE_HEADER_H

#include <cstdint>

#include "korvind/korvind.h"

namespace korvind {

// The formats read. Which one an input is comes from its first bytes.
enum class image_format { pgm, npy, tiff };

// One image of the input, as its reader found it. Rows come in type's
// samples, cols to a row: the image's own type, never converted.
//  - PGM: u32 (the PGM reader's gray), every sample at most maxval, which is
//    the header's (1 .. 65535).
//  - NPY and TIFF: u8, u16, u32, f32 or f64 as stored; maxval is the type's
//    largest value (255, 65535, 4294967295), or 0 for floats, whose NaN and
//    infinities come through as they are.
struct image_header {
  int cols = 0;
  int rows = 0;
  sample_type type = sample_type::u32;
  std::uint32_t maxval = 0;
  image_format format = image_format::pgm;
};

// The largest value of an integer type, 0 for floats.
std::uint32_t type_maxval(sample_type type);

}  // namespace korvind

#endif
