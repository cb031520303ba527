#ifndef KORVIND_ENGINE_ROW_CONVERT_H
#define KORVIND_ENGINE_ROW_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "korvind/korvind.h"

namespace korvind {

// Lays count rows of block (cols samples or values of block.type each) into
// work, row r at work + r * cols: the left half (axis columns) as it stands,
// outer edge = column 0, then the right half mirrored, outer edge = the last
// column, all converted to single precision.
void lay_out_rows(const rows_in& block, int count, int cols, int axis, float* work);

// What turns the work rows of one image into its output.
struct row_output {
  sample_type type = sample_type::f32;  // f32/f64: values; u8/u16/u32: samples
  std::uint32_t maxval = 0;             // samples saturate here
  float left_weight = 1.0f, right_weight = 1.0f;
  double left_scale = 1.0, right_scale = 1.0;
  int cols = 0;
  int axis = 0;
};

// Samples written as maxval, and the largest of them before that.
struct clip_count {
  std::uint64_t clipped = 0;
  std::uint32_t largest = 0;
};

// Writes count work rows (laid out by halves, as lay_out_rows leaves them)
// to block in column order, as values or samples; counts saturated samples
// into *clips.
void collect_rows(const float* work, int count, const row_output& output, const rows_out& block,
                  clip_count* clips);

}  // namespace korvind

#endif
