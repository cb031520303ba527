#ifndef KORVIND_TESTS_FUZZ_IMAGE_READING_H
#define KORVIND_TESTS_FUZZ_IMAGE_READING_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "imagelib/image_header.h"

namespace korvind {

struct images_read {
  std::vector<image_header> headers;
  std::vector<std::string> images;  // the images read whole: packed rows, native order
  std::string why;                  // the reason reading stopped, or empty
  bool capped = false;              // stopped at a limit below, with no reason
};

// Reads every image of in as the command line does: read_image_header,
// read_image_rows a window of rows at a time (window rows, pad bytes past
// each), another_image. Aborts on what the reader must never do: a refusal
// without a one-line reason, a header outside its ranges (maxval not the
// type's, or a PGM's outside 1..65535), a sample above a PGM's maxval, more
// or fewer rows than asked for without a reason. Stops, capped, at an image
// of more than max_image_bytes, or of no columns but many rows (whose rows
// take no input, so the count alone would bound the loop), or after
// max_images, so that a fuzzer's inputs stay cheap.
images_read read_images_checked(std::FILE* in, int window, std::size_t pad,
                                std::size_t max_image_bytes, int max_images);

}  // namespace korvind

#endif
