/*
 * Lends the engine one row of memory for each wanted output, encodes that row into its writer once
 * it is filled, and copies it into the whole-image arrays where those are kept. What is encoded
 * waits in the writers until the window ends. place_rows and rows_done must choose the same sigma
 * buffer, or the wrong row would be kept.
 */
#include "app/float_rows.h"

#include <algorithm>
#include <string>
#include <utility>

namespace korvind {

value_row_sink::value_row_sink(float_writer* writer, const value_sides& sides,
                               const pgm_header& header, progress_meter* meter,
                               std::function<fault(const result&)> begin)
    : image_sink(meter, std::move(begin)), writer_(writer), sides_(sides), header_(header) {}

int value_row_sink::place_rows(int, int, rows_out* where) {
  const std::size_t cols = static_cast<std::size_t>(header_.cols);
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(header_.cols) * 4;
  writer_->values.resize(cols);
  where->data = writer_->values.data();
  where->stride = stride;
  if (wants_sigma()) {
    // Sigmas wanted only for the distributions have no writer to lend a row, so they go through
    // sigma_row_.
    std::vector<float>& row = sides_.sigma != nullptr ? sides_.sigma->values : sigma_row_;
    row.resize(cols);
    where->sigma = row.data();
    where->sigma_stride = stride;
  }
  if (sides_.residual != nullptr) {
    sides_.residual->values.resize(cols);
    where->residual = sides_.residual->values.data();
    where->residual_stride = stride;
  }
  return 1;
}

fault value_row_sink::rows_done(int top, int) {
  const std::size_t cols = static_cast<std::size_t>(header_.cols);
  put_float_row(writer_, header_.cols);
  if (sides_.sigma != nullptr) put_float_row(sides_.sigma, header_.cols);
  if (sides_.residual != nullptr) put_float_row(sides_.residual, header_.cols);
  // Offset in floats of image row top: row 3 of an image 100 wide starts at 300. The kept vectors
  // are not resized here, so they must already hold the whole image.
  const std::size_t at = static_cast<std::size_t>(top) * cols;
  if (sides_.kept_values != nullptr)
    std::copy(writer_->values.begin(), writer_->values.end(), sides_.kept_values->data() + at);
  if (sides_.kept_sigma != nullptr) {
    const std::vector<float>& row = sides_.sigma != nullptr ? sides_.sigma->values : sigma_row_;
    std::copy(row.begin(), row.end(), sides_.kept_sigma->data() + at);
  }
  return fault{};
}

fault value_row_sink::window_done(int done) {
  std::string why;
  bool written = write_float_pending(writer_, &why);
  // Once one write fails the others are skipped, so why keeps the reason of the first failure.
  for (float_writer* side : {sides_.sigma, sides_.residual})
    if (written && side != nullptr) written = write_float_pending(side, &why);
  return window_written(written, std::move(why), done);
}

}  // namespace korvind
