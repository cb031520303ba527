#ifndef KORVIND_ANALYSIS_BIN_SUMS_H
#define KORVIND_ANALYSIS_BIN_SUMS_H

// The one pass over a slice: its pixels folded into a quadrant and summed
// per radial bin into what the Legendre fit needs.

#include <cstddef>
#include <cstdint>

namespace korvind {

// How one dimension folds about the centre: folded index i (0 nearest the
// centre) stands for the columns (or rows) high_first + i and low_first - i,
// both |dx| = i + offset from the centre. On the high side i runs over
// 0 .. high_end - 1, on the low side over low_begin .. low_end - 1. With the
// centre on a boundary, offset is 0.5 and both sides start at 0; with it on
// a pixel centre, offset is 0 and that pixel is index 0 of the high side
// only, so that it counts once.
struct fold_side {
  int high_first = 0;
  int high_end = 0;
  int low_first = 0;
  int low_begin = 0;
  int low_end = 0;
  double offset = 0.0;
  int extent = 0;  // max(high_end, low_end): the folded indices that hold a pixel
};

// The fold of size pixels about the position twice_position / 2, which the
// caller has checked lies in [0, size] (a boundary) or [0.5, size - 0.5] (a
// pixel centre).
fold_side make_fold_side(int size, std::int64_t twice_position);

// Mirror pixels of one folded index: 1 or 2.
inline int fold_count(const fold_side& side, int i) {
  return (i < side.high_end ? 1 : 0) + (i >= side.low_begin && i < side.low_end ? 1 : 0);
}

struct bin_layout {
  fold_side x;  // columns, about the axis
  fold_side y;  // rows, about the centre row
  int bins = 0;
  double inverse_width = 1.0;
};

// Where folded pixel (i, j) falls: its bin, floor(r * inverse_width + 0.5),
// or -1 beyond the last; its weight |sin theta| = dx / r and its cos^2 theta
// = dy^2 / r^2, with dx = i + x.offset, dy = j + y.offset, r^2 = dx^2 + dy^2
// (exact: the offsets are halves), and at r = 0 weight 1 and cos^2 0. These
// are PyAbel's expressions to the bit.
int place_pixel(const bin_layout& layout, int i, int j, double* weight, double* cos2);

// Sums over the pixels of one bin. Pixel p has weight w_p, c_p = cos^2, value
// v_p and, given, standard deviation s_p. The geometric sums depend on the
// layout alone.
struct bin_geometry_sums {
  double gram[5];    // sum w c^j, j = 0 .. 4
  double square[5];  // sum w^2 c^j
  double pixels;     // pixels in the bin
  double weighted;   // of those, pixels of nonzero weight
};
struct bin_data_sums {
  double data[3];    // sum w v c^m, m = 0 .. 2
  double noise[5];   // sigma given: sum w^2 s^2 c^j; else noise[0] = sum w v^2
};

// Where the plan keeps each folded pixel: row j holds reach[j] pixels (i =
// 0 .. reach[j] - 1), stored one row after another.
struct folded_pixels {
  const int* reach = nullptr;
  int rows = 0;
  const std::int32_t* bin = nullptr;
  const double* weight = nullptr;
  const double* cos2 = nullptr;
};

// The slice as the pass reads it: value (r, c) at values[r * stride + c],
// sigma likewise at sigma[r * sigma_stride + c], or sigma null.
struct slice_view {
  const float* values = nullptr;
  const float* sigma = nullptr;
  std::ptrdiff_t stride = 0;
  std::ptrdiff_t sigma_stride = 0;
};

// Adds every folded pixel's data terms to sums[0 .. bins), which the caller
// zeroes; row_scratch holds 2 * layout.x.extent doubles, and zeros as many
// floats, all 0, as the slice has columns (the rows a lopsided fold lacks).
// Folded pixels are visited row by row and each row outward, and the four
// mirror values are added in the order up-left, up-right, down-left,
// down-right: the same bits as PyAbel's folding and np.bincount. Returns
// false, the sums then meaning nothing, if a value within the bins is not
// finite or a sigma is negative or not finite; first_bad_pixel says where.
bool add_data_sums(const bin_layout& layout, const folded_pixels& pixels,
                   const slice_view& slice, bin_data_sums* sums, double* row_scratch,
                   const float* zeros);

// A shell's Legendre moments m_n = sum |dx| v P_n(cos theta), n = 0, 2, 4,
// over the pixels of bins first .. last, and their covariance.
struct shell_moments {
  double m[3];
  double cov[3][3];
};

// Adds the shell of bins first_bin .. last_bin to shell (zeroed by the
// caller): the values' covariance from the sigmas when the slice has them,
// else from bin_variance[k], the variance taken for each pixel of bin k.
// row_scratch and zeros as for add_data_sums. Reads only the shell's
// pixels, which add_data_sums has checked.
void add_shell_moments(const bin_layout& layout, const folded_pixels& pixels,
                       const slice_view& slice, int first_bin, int last_bin,
                       const double* bin_variance, shell_moments* shell, double* row_scratch,
                       const float* zeros);

// The first pixel, in the order of the pass, whose value is not finite or
// whose sigma is negative or not finite: its row and column, and whether it
// was the sigma. False if there is none.
bool first_bad_pixel(const bin_layout& layout, const folded_pixels& pixels,
                     const slice_view& slice, int* row, int* col, bool* in_sigma);

}  // namespace korvind

#endif
