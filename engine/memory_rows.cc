/*
 * Lets an image held in memory serve as both ends of the row pipeline: source and sink only
 * compute addresses inside the caller's buffers and copy nothing. check_memory_image belongs
 * before them, since it replaces strides of 0 with real ones and they multiply by the stride as it
 * stands.
 */
#include "engine/memory_rows.h"

#include "engine/faults.h"

namespace korvind {

fault check_memory_image(image_in* in, image_out* out) {
  // Strides count bytes: 640 columns of u16 make a row of 1280, and 2560 in the float planes.
  const std::ptrdiff_t in_row = static_cast<std::ptrdiff_t>(in->cols) *
                                static_cast<std::ptrdiff_t>(sample_size(in->type));
  const std::ptrdiff_t out_row = static_cast<std::ptrdiff_t>(in->cols) *
                                 static_cast<std::ptrdiff_t>(sample_size(out->type));
  const std::ptrdiff_t float_row = static_cast<std::ptrdiff_t>(in->cols) * 4;
  if (in->stride == 0) in->stride = in_row;
  if (out->stride == 0) out->stride = out_row;
  if (out->residual_stride == 0) out->residual_stride = float_row;
  if (out->sigma_stride == 0) out->sigma_stride = float_row;
  // An image without columns or rows may come with null data.
  const bool empty = in->cols == 0 || in->rows == 0;
  if (!empty && (in->data == nullptr || out->data == nullptr))
    return make_fault(fault_kind::bad_image, fault_place::image, "no rows given");
  // Negative strides fail here too. The residual and sigma strides matter only when their planes
  // are given.
  if (in->stride < in_row || out->stride < out_row ||
      (out->residual != nullptr && out->residual_stride < float_row) ||
      (out->sigma != nullptr && out->sigma_stride < float_row))
    return make_fault(fault_kind::bad_image, fault_place::image,
                      "a row stride is shorter than a row");
  return fault{};
}

// Grants the full count and never sets the fault; the caller keeps top and count within the image.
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
  // Offsets go through a byte pointer because the stride is in bytes, not floats.
  if (out_.residual != nullptr) {
    where->residual = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(out_.residual) +
                                               static_cast<std::ptrdiff_t>(top) *
                                                   out_.residual_stride);
    where->residual_stride = out_.residual_stride;
  }
  if (out_.sigma != nullptr) {
    where->sigma = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(out_.sigma) +
                                            static_cast<std::ptrdiff_t>(top) * out_.sigma_stride);
    where->sigma_stride = out_.sigma_stride;
  }
  return count;
}

}  // namespace korvind
