#ifndef KORVIND_ENGINE_MEMORY_ROWS_H
#define KORVIND_ENGINE_MEMORY_ROWS_H

#include "korvind/korvind.h"

namespace korvind {

// The fault for an image in memory and its output that cannot be used as
// given (no rows given, a stride shorter than a row), else none. *in and *out
// get their strides filled in where they were 0.
fault check_memory_image(image_in* in, image_out* out);

// The rows of an image in memory, a window at a time, where they lie.
class memory_source : public row_source {
 public:
  explicit memory_source(const image_in& in) : in_(in) {}
  int next_rows(int top, int count, rows_in* block, fault* error) override;

 private:
  image_in in_;
};

// The rows of the result, written where the caller's image_out says.
class memory_sink : public row_sink {
 public:
  explicit memory_sink(const image_out& out) : out_(out) {}
  sample_type out_type() const override { return out_.type; }
  std::uint32_t out_maxval() const override { return out_.maxval; }
  bool wants_residual() const override { return out_.residual != nullptr; }
  bool wants_sigma() const override { return out_.sigma != nullptr; }
  int place_rows(int top, int count, rows_out* where) override;
  fault rows_done(int, int) override { return fault{}; }

 private:
  image_out out_;
};

}  // namespace korvind

#endif
