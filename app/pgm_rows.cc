/*
 * Lends the engine one row of samples, encodes it into the PGM writer when it is filled, and
 * writes the encoded rows out when the window ends.
 */
#include "app/pgm_rows.h"

#include <string>
#include <utility>

namespace korvind {

pgm_row_sink::pgm_row_sink(pgm_writer* writer, const pgm_header& header, progress_meter* meter,
                           std::function<fault(const result&)> begin)
    : image_sink(meter, std::move(begin)), writer_(writer), header_(header) {}

int pgm_row_sink::place_rows(int, int, rows_out* where) {
  // The same row is lent again and again, so rows_done has to encode it before the next is placed.
  row_.resize(static_cast<std::size_t>(header_.cols));
  where->data = row_.data();
  where->stride = static_cast<std::ptrdiff_t>(header_.cols) * 4;
  return 1;
}

fault pgm_row_sink::rows_done(int, int) {
  put_pgm_row(writer_, row_.data(), header_.cols, header_.maxval);
  return fault{};
}

fault pgm_row_sink::window_done(int done) {
  std::string why;
  const bool written = write_pgm_pending(writer_, &why);
  return window_written(written, std::move(why), done);
}

}  // namespace korvind
