#include "app/input_rows.h"

namespace korvind {

input_row_source::input_row_source(image_reader* reader, const image_header& header)
    : reader_(reader), header_(header) {}

int input_row_source::next_rows(int, int count, rows_in* rows, fault* error) {
  if (failed_) {
    error->kind = fault_kind::input;
    error->message = pending_;
    return 0;
  }
  const std::size_t row_bytes =
      static_cast<std::size_t>(header_.cols) * sample_size(header_.type);
  // Only once rows come: the engine checks first that the image fits.
  const std::size_t doubles = (static_cast<std::size_t>(count) * row_bytes + 7) / 8;
  if (capacity_ < doubles) {
    rows_.reset(new double[doubles]);
    capacity_ = doubles;
  }
  std::string why;
  const int n = read_image_rows(reader_, rows_.get(), static_cast<std::ptrdiff_t>(row_bytes),
                                count, &why);
  rows->data = rows_.get();
  rows->type = header_.type;
  rows->stride = static_cast<std::ptrdiff_t>(row_bytes);
  if (n < count) {
    // A second read could give another reason: keep this one.
    failed_ = true;
    pending_ = why;
    if (n == 0) {
      error->kind = fault_kind::input;
      error->message = why;
    }
  }
  return n;
}

}  // namespace korvind
