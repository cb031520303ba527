#ifndef KORVIND_ENGINE_ROW_CONVERT_H
#define KORVIND_ENGINE_ROW_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/image_plan.h"
#include "korvind/korvind.h"

namespace korvind {

// How the columns of an image are cut into the two halves of a window row:
// the left half is columns 0 .. left_cols-1 as they stand (outer edge =
// column 0), the right half columns cols-1 down to cols-right_cols, mirrored
// (outer edge = the last column), laid one after the other. With the axis
// through a column centre that column, left_cols-1 = cols-right_cols, is the
// innermost of both halves.
struct row_layout {
  int cols = 0;
  int left_cols = 0;
  int right_cols = 0;
  int work_cols() const { return left_cols + right_cols; }
  bool shared_column() const { return left_cols + right_cols > cols; }
};

// Lays count rows of block (layout.cols samples or values of block.type
// each) into work, row r at work + r * layout.work_cols(), converted to
// single precision: (float)sample, or with a background other than 0,
// (float)((double)sample - background).
void lay_out_rows(const rows_in& block, int count, const row_layout& layout, double background,
                  float* work);

// How many of count rows, laid out in work from block, hold only finite
// values (a value of the input may be NaN or infinite, or too large for
// single precision); for the first row that does not, *why names its first
// such sample as the input holds it and its column, and *column is that
// column, 1 ...
int finite_rows(const rows_in& block, int count, const row_layout& layout, const float* work,
                std::string* why, int* column);

// Lays the variances of count rows of block's pixels into out, laid out as
// lay_out_rows lays the rows: gain * sample (negatives as 0) for Poisson
// counts, sigma^2 for a constant noise.
void lay_out_variances(const rows_in& block, int count, const row_layout& layout,
                       const pixel_noise& noise, double* out);

// What turns the work rows of one image into its output.
struct row_output {
  sample_type type = sample_type::f32;  // f32/f64: values; u8/u16/u32: samples
  std::uint32_t maxval = 0;             // samples saturate here
  float left_weight = 1.0f, right_weight = 1.0f;
  double left_scale = 1.0, right_scale = 1.0;
  row_layout layout;
  // Which halves were inverted: a column shared by both halves takes the
  // mean of the two, or the value of the one inverted.
  bool left_on = true, right_on = true;
  // With the uncertainty: each half's coefficient of the shared pixel in its
  // innermost value (noise_axis_coefficient).
  double left_axis_coefficient = 0.0, right_axis_coefficient = 0.0;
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

// Writes count rows of the uncertainty to block.sigma in column order: an
// inverted half's sigmas (of the values w) times |scale|, a half not
// inverted its pixels' own, a column shared by both halves the sigma of
// their mean, the shared pixel's covariance included.
void collect_sigma(const float* sigmas, const double* variances, int count,
                   const row_output& output, const rows_out& block);

// Writes count rows of the residual (laid out by halves) to block.residual
// in column order: a half not inverted gives 0, a column shared by both
// halves the mean of theirs, in double, rounded once.
void collect_residual(const float* data, int count, const row_output& output,
                      const rows_out& block);

}  // namespace korvind

#endif
