#include "engine/memory_rows.h"

#include "engine/faults.h"

namespace korvind {

fault check_memory_image(image_in* in, image_out* out) {
  const std::ptrdiff_t in_row = static_cast<std::ptrdiff_t>(in->cols) *
                                static_cast<std::ptrdiff_t>(sample_size(in->type));
  const std::ptrdiff_t out_row = static_cast<std::ptrdiff_t>(in->cols) *
                                 static_cast<std::ptrdiff_t>(sample_size(out->type));
  if (in->stride == 0) in->stride = in_row;
  if (out->stride == 0) out->stride = out_row;
  const bool empty = in->cols == 0 || in->rows == 0;
  if (!empty && (in->data == nullptr || out->data == nullptr))
    return make_fault(fault_kind::bad_image, fault_place::image, "no rows given");
  if (in->stride < in_row || out->stride < out_row)
    return make_fault(fault_kind::bad_image, fault_place::image,
                      "a row stride is shorter than a row");
  return fault{};
}

int memory_source::next_rows(int top, int count, rows_in* block, fault*) {
  block->data = static_cast<const unsigned char*>(in_.data) +
                static_cast<std::ptrdiff_t>(top) * in_.stride;
  block->type = in_.type;
  block->stride = in_.stride;
  return count;
}

int memory_sink::place_rows(int top, int count, rows_out* where) {
  where->data = static_cast<unsigned char*>(out_.data) + static_cast<std::ptrdiff_t>(top) * out_.stride;
  where->stride = out_.stride;
  return count;
}

}  // namespace korvind
