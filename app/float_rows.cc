#include "app/float_rows.h"

#include <string>
#include <utility>

namespace korvind {

value_row_sink::value_row_sink(float_writer* writer, const pgm_header& header,
                               progress_meter* meter, std::function<fault(const result&)> begin)
    : image_sink(meter, std::move(begin)), writer_(writer), header_(header) {}

int value_row_sink::place_rows(int, int, rows_out* where) {
  writer_->values.resize(static_cast<std::size_t>(header_.cols));
  where->data = writer_->values.data();
  where->stride = static_cast<std::ptrdiff_t>(header_.cols) * 4;
  return 1;
}

fault value_row_sink::rows_done(int, int) {
  put_float_row(writer_, header_.cols);
  return fault{};
}

fault value_row_sink::window_done(int done) {
  std::string why;
  const bool written = write_float_pending(writer_, &why);
  return window_written(written, std::move(why), done);
}

}  // namespace korvind
