// The TIFF reader of a korvind built without libtiff: TIFF input is refused,
// saying how to read it all the same.
#include "imagelib/tiff_read.h"

namespace korvind {

struct tiff_input {};

void tiff_input_closer::operator()(tiff_input* tiff) const { delete tiff; }

bool open_tiff(std::FILE*, std::int64_t, tiff_input_ptr*, std::string* why) {
  *why = "this korvind was built without TIFF input (libtiff was not found when it was built): "
         "convert the file to PGM or NPY, or rebuild korvind with libtiff-dev installed";
  return false;
}

bool read_tiff_header(tiff_input*, image_header*, std::string* why) {
  *why = "no TIFF input in this korvind";
  return false;
}

int read_tiff_rows(tiff_input*, void*, std::ptrdiff_t, int, std::string* why) {
  *why = "no TIFF input in this korvind";
  return 0;
}

bool another_tiff_page(tiff_input*) { return false; }

}  // namespace korvind
