#include "analysis/bin_sums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvind {

fold_side make_fold_side(int size, std::int64_t twice_position) {
  fold_side side;
  const int a = static_cast<int>(twice_position / 2);
  side.high_first = a;
  side.high_end = size - a;
  if (twice_position % 2 == 0) {
    side.low_first = a - 1;
    side.low_begin = 0;
    side.low_end = a;
    side.offset = 0.5;
  } else {
    side.low_first = a;
    side.low_begin = 1;
    side.low_end = a + 1;
    side.offset = 0.0;
  }
  side.extent = std::max(side.high_end, side.low_end);
  return side;
}

int place_pixel(const bin_layout& layout, int i, int j, double* weight, double* cos2) {
  const double dx = static_cast<double>(i) + layout.x.offset;
  const double dy = static_cast<double>(j) + layout.y.offset;
  const double dy2 = dy * dy;
  const double r2 = dx * dx + dy2;
  double r = 0.0;
  if (r2 == 0.0) {
    // PyAbel's choice for the pole, where theta is undefined.
    *weight = 1.0;
    *cos2 = 0.0;
  } else {
    r = std::sqrt(r2);
    *weight = dx / r;
    *cos2 = dy2 / r2;
  }
  const double b = r * layout.inverse_width + 0.5;
  if (!(b < static_cast<double>(layout.bins))) return -1;
  return static_cast<int>(b);
}

namespace {

// The rows folded onto folded row j: up is the low side's, down the high
// side's; zeros where the slice has none.
void folded_rows(const bin_layout& layout, int j, const float* base, std::ptrdiff_t stride,
                 const float* zeros, const float** up, const float** down) {
  const fold_side& y = layout.y;
  *up = j >= y.low_begin && j < y.low_end ? base + static_cast<std::ptrdiff_t>(y.low_first - j) * stride
                                          : zeros;
  *down = j < y.high_end ? base + static_cast<std::ptrdiff_t>(y.high_first + j) * stride : zeros;
}

// What a fold adds up at each folded index: the values, their squares, or
// both.
enum class fold_kind { values, squares, both };

// Folds indices from .. to - 1, all of which have a left mirror when left
// and a right one when right, from the rows up and down: the mirror values
// are added in the order up-left, up-right, down-left, down-right, starting
// from 0. A missing row is a row of zeros, which changes no bit: a sum that
// starts at +0 is never -0, and so adding +0 leaves it as it is.
template <bool left, bool right, fold_kind kind>
void fold_segment(const fold_side& x, const float* up, const float* down, int from, int to,
                  double* value, double* square) {
  const float* up_left = up + x.low_first;
  const float* up_right = up + x.high_first;
  const float* down_left = down + x.low_first;
  const float* down_right = down + x.high_first;
  for (int i = from; i < to; ++i) {
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    if (left) a[0] = static_cast<double>(up_left[-i]);
    if (right) a[1] = static_cast<double>(up_right[i]);
    if (left) a[2] = static_cast<double>(down_left[-i]);
    if (right) a[3] = static_cast<double>(down_right[i]);
    if (kind != fold_kind::squares) {
      double v = 0.0;
      if (left) v += a[0];
      if (right) v += a[1];
      if (left) v += a[2];
      if (right) v += a[3];
      value[i] = v;
    }
    if (kind != fold_kind::values) {
      double q = 0.0;
      if (left) q += a[0] * a[0];
      if (right) q += a[1] * a[1];
      if (left) q += a[2] * a[2];
      if (right) q += a[3] * a[3];
      square[i] = q;
    }
  }
}

// Folds indices from .. to - 1 of rows up and down (either may be a row of
// zeros), split where the left or the right mirror begins or ends.
template <fold_kind kind>
void fold_rows(const fold_side& x, const float* up, const float* down, int from, int to,
               double* value, double* square) {
  int cuts[5] = {from, x.low_begin, x.low_end, x.high_end, to};
  std::sort(cuts + 1, cuts + 4);
  for (int c = 0; c < 4; ++c) {
    const int lo = std::max(cuts[c], from);
    const int hi = std::min(cuts[c + 1], to);
    if (lo >= hi) continue;
    const bool left = lo >= x.low_begin && lo < x.low_end;
    const bool right = lo < x.high_end;
    if (left && right) {
      fold_segment<true, true, kind>(x, up, down, lo, hi, value, square);
    } else if (left) {
      fold_segment<true, false, kind>(x, up, down, lo, hi, value, square);
    } else if (right) {
      fold_segment<false, true, kind>(x, up, down, lo, hi, value, square);
    }
  }
}

// How many sigmas folded into indices from .. to - 1 are negative (NaN and
// infinity show up in the sums).
int count_negative(const fold_side& x, const float* row, int from, int to) {
  int negative = 0;
  const int left_end = std::min(x.low_end, to);
  const float* left = row + x.low_first;
  for (int i = std::max(x.low_begin, from); i < left_end; ++i) negative += left[-i] < 0.0f ? 1 : 0;
  const int right_end = std::min(x.high_end, to);
  const float* right = row + x.high_first;
  for (int i = from; i < right_end; ++i) negative += right[i] < 0.0f ? 1 : 0;
  return negative;
}

}  // namespace

bool add_data_sums(const bin_layout& layout, const folded_pixels& pixels,
                   const slice_view& slice, bin_data_sums* sums, double* row_scratch,
                   const float* zeros) {
  const int extent = layout.x.extent;
  double* value = row_scratch;
  double* spread = row_scratch + extent;  // folded v^2, or s^2 with sigma
  const bool with_sigma = slice.sigma != nullptr;
  int negative = 0;
  std::size_t p = 0;
  for (int j = 0; j < pixels.rows; ++j) {
    const int n = pixels.reach[j];
    if (n == 0) continue;
    const float* up = nullptr;
    const float* down = nullptr;
    folded_rows(layout, j, slice.values, slice.stride, zeros, &up, &down);
    if (with_sigma) {
      fold_rows<fold_kind::values>(layout.x, up, down, 0, n, value, nullptr);
      folded_rows(layout, j, slice.sigma, slice.sigma_stride, zeros, &up, &down);
      fold_rows<fold_kind::squares>(layout.x, up, down, 0, n, nullptr, spread);
      negative += count_negative(layout.x, up, 0, n) + count_negative(layout.x, down, 0, n);
    } else {
      fold_rows<fold_kind::both>(layout.x, up, down, 0, n, value, spread);
    }

    const std::int32_t* bin = pixels.bin + p;
    const double* weight = pixels.weight + p;
    const double* cos2 = pixels.cos2 + p;
    // Products in PyAbel's order: c^m * (w * v), the powers of c built up
    // one factor at a time.
    if (with_sigma) {
      for (int i = 0; i < n; ++i) {
        bin_data_sums& s = sums[bin[i]];
        const double w = weight[i];
        const double c = cos2[i];
        const double t = w * value[i];
        const double c2 = c * c;
        s.data[0] += t;
        s.data[1] += c * t;
        s.data[2] += c2 * t;
        const double u = (w * w) * spread[i];
        const double c3 = c * c2;
        s.noise[0] += u;
        s.noise[1] += c * u;
        s.noise[2] += c2 * u;
        s.noise[3] += c3 * u;
        s.noise[4] += (c * c3) * u;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        bin_data_sums& s = sums[bin[i]];
        const double w = weight[i];
        const double c = cos2[i];
        const double t = w * value[i];
        s.data[0] += t;
        s.data[1] += c * t;
        s.data[2] += (c * c) * t;
        s.noise[0] += w * spread[i];
      }
    }
    p += static_cast<std::size_t>(n);
  }
  if (negative > 0) return false;
  // A value or sigma that is not finite makes its bin's sums so (a weight
  // of 0 times it is NaN), and finite ones cannot overflow a double.
  for (int k = 0; k < layout.bins; ++k) {
    const bin_data_sums& s = sums[k];
    if (!std::isfinite(s.data[0]) || !std::isfinite(s.noise[0])) return false;
  }
  return true;
}

namespace {

// The first of a row's n pixels whose bin is k or more (n if none): found
// near where the geometry puts it, since a search over the row would touch
// the plan's memory all along.
int first_of_bin(const bin_layout& layout, const std::int32_t* bin, int n, double dy, int k) {
  const double edge = (static_cast<double>(k) - 0.5) / layout.inverse_width;
  const double across = edge * edge - dy * dy;
  const double guess = across > 0.0 ? std::sqrt(across) - layout.x.offset : 0.0;
  int i = static_cast<int>(std::min(std::max(guess, 0.0), static_cast<double>(n)));
  while (i > 0 && bin[i - 1] >= k) --i;
  while (i < n && bin[i] < k) ++i;
  return i;
}

}  // namespace

void add_shell_moments(const bin_layout& layout, const folded_pixels& pixels,
                       const slice_view& slice, int first_bin, int last_bin,
                       const double* bin_variance, shell_moments* shell, double* row_scratch,
                       const float* zeros) {
  double* value = row_scratch;
  double* spread = row_scratch + layout.x.extent;
  const bool with_sigma = slice.sigma != nullptr;
  std::size_t p = 0;
  for (int j = 0; j < pixels.rows; ++j) {
    const int n = pixels.reach[j];
    const std::int32_t* bin = pixels.bin + p;
    const double* cos2 = pixels.cos2 + p;
    p += static_cast<std::size_t>(n);
    // A row's bins grow outward: the shell is one run of it.
    const double dy = static_cast<double>(j) + layout.y.offset;
    const int from = first_of_bin(layout, bin, n, dy, first_bin);
    const int to = first_of_bin(layout, bin, n, dy, last_bin + 1);
    if (from >= to) continue;
    const float* up = nullptr;
    const float* down = nullptr;
    folded_rows(layout, j, slice.values, slice.stride, zeros, &up, &down);
    fold_rows<fold_kind::values>(layout.x, up, down, from, to, value, nullptr);
    if (with_sigma) {
      folded_rows(layout, j, slice.sigma, slice.sigma_stride, zeros, &up, &down);
      fold_rows<fold_kind::squares>(layout.x, up, down, from, to, nullptr, spread);
    }
    const double rows_folded = fold_count(layout.y, j);
    // Sums kept apart from *shell for the row: it might alias the arrays.
    double m[3] = {0.0, 0.0, 0.0};
    double cov[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // 00, 10, 11, 20, 21, 22
    for (int i = from; i < to; ++i) {
      const double dx = static_cast<double>(i) + layout.x.offset;
      const double c = cos2[i];
      const double p0 = 1.0;
      const double p2 = 1.5 * c - 0.5;
      const double p4 = (4.375 * c - 3.75) * c + 0.375;
      const double t = dx * value[i];
      // The variance of the folded value: its pixels' sigmas, or as many
      // times the bin's residual variance as it has pixels. On the axis a
      // pixel stands for no volume (dx = 0), whatever its bin knows.
      const double variance =
          with_sigma ? spread[i] : rows_folded * fold_count(layout.x, i) * bin_variance[bin[i]];
      const double u = dx == 0.0 ? 0.0 : (dx * dx) * variance;
      m[0] += t * p0;
      m[1] += t * p2;
      m[2] += t * p4;
      cov[0] += u * (p0 * p0);
      cov[1] += u * (p2 * p0);
      cov[2] += u * (p2 * p2);
      cov[3] += u * (p4 * p0);
      cov[4] += u * (p4 * p2);
      cov[5] += u * (p4 * p4);
    }
    for (int a = 0; a < 3; ++a) shell->m[a] += m[a];
    shell->cov[0][0] += cov[0];
    shell->cov[1][0] += cov[1];
    shell->cov[1][1] += cov[2];
    shell->cov[2][0] += cov[3];
    shell->cov[2][1] += cov[4];
    shell->cov[2][2] += cov[5];
  }
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) shell->cov[a][b] = shell->cov[b][a];
  }
}

namespace {

bool bad_value(float v) { return !std::isfinite(v); }
bool bad_sigma(float s) { return !std::isfinite(s) || s < 0.0f; }

}  // namespace

bool first_bad_pixel(const bin_layout& layout, const folded_pixels& pixels,
                     const slice_view& slice, int* row, int* col, bool* in_sigma) {
  const fold_side& x = layout.x;
  const fold_side& y = layout.y;
  for (int j = 0; j < pixels.rows; ++j) {
    const int n = pixels.reach[j];
    const int image_rows[2] = {j >= y.low_begin && j < y.low_end ? y.low_first - j : -1,
                               j < y.high_end ? y.high_first + j : -1};
    for (const int r : image_rows) {
      if (r < 0) continue;
      const float* values = slice.values + static_cast<std::ptrdiff_t>(r) * slice.stride;
      const float* sigma = slice.sigma == nullptr
                               ? nullptr
                               : slice.sigma + static_cast<std::ptrdiff_t>(r) * slice.sigma_stride;
      for (int i = 0; i < n; ++i) {
        const int image_cols[2] = {i >= x.low_begin && i < x.low_end ? x.low_first - i : -1,
                                   i < x.high_end ? x.high_first + i : -1};
        for (const int c : image_cols) {
          if (c < 0) continue;
          const bool value_bad = bad_value(values[c]);
          if (value_bad || (sigma != nullptr && bad_sigma(sigma[c]))) {
            *row = r;
            *col = c;
            *in_sigma = !value_bad;
            return true;
          }
        }
      }
    }
  }
  return false;
}

}  // namespace korvind
