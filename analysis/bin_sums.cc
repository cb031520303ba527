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
// side's; null where the slice has none.
void folded_rows(const bin_layout& layout, int j, const float* base, std::ptrdiff_t stride,
                 const float** up, const float** down) {
  const fold_side& y = layout.y;
  *up = j >= y.low_begin && j < y.low_end ? base + static_cast<std::ptrdiff_t>(y.low_first - j) * stride
                                          : nullptr;
  *down = j < y.high_end ? base + static_cast<std::ptrdiff_t>(y.high_first + j) * stride : nullptr;
}

// Adds row's mirror pair at each folded index from .. to - 1, left then
// right.
void fold_values(const fold_side& x, const float* row, int from, int to, double* sum) {
  const int left_end = std::min(x.low_end, to);
  const float* left = row + x.low_first;
  for (int i = std::max(x.low_begin, from); i < left_end; ++i) sum[i] += static_cast<double>(left[-i]);
  const int right_end = std::min(x.high_end, to);
  const float* right = row + x.high_first;
  for (int i = from; i < right_end; ++i) sum[i] += static_cast<double>(right[i]);
}

void fold_squares(const fold_side& x, const float* row, int from, int to, double* sum) {
  const int left_end = std::min(x.low_end, to);
  const float* left = row + x.low_first;
  for (int i = std::max(x.low_begin, from); i < left_end; ++i) {
    const double v = static_cast<double>(left[-i]);
    sum[i] += v * v;
  }
  const int right_end = std::min(x.high_end, to);
  const float* right = row + x.high_first;
  for (int i = from; i < right_end; ++i) {
    const double v = static_cast<double>(right[i]);
    sum[i] += v * v;
  }
}

// How many of row's sigmas folded below n are negative (NaN and infinity
// show up in the folded squares).
int count_negative(const fold_side& x, const float* row, int n) {
  int negative = 0;
  const int left_end = std::min(x.low_end, n);
  const float* left = row + x.low_first;
  for (int i = x.low_begin; i < left_end; ++i) negative += left[-i] < 0.0f ? 1 : 0;
  const int right_end = std::min(x.high_end, n);
  const float* right = row + x.high_first;
  for (int i = 0; i < right_end; ++i) negative += right[i] < 0.0f ? 1 : 0;
  return negative;
}

// Sums of finite values stay finite (four floats cannot overflow a double),
// so a folded sum that is not finite has a bad value behind it.
int count_not_finite(const double* a, const double* b, int n) {
  int bad = 0;
  for (int i = 0; i < n; ++i) bad += (a[i] - a[i] == 0.0 && b[i] - b[i] == 0.0) ? 0 : 1;
  return bad;
}

}  // namespace

bool add_data_sums(const bin_layout& layout, const folded_pixels& pixels,
                   const slice_view& slice, bin_data_sums* sums, double* row_scratch) {
  const int extent = layout.x.extent;
  double* value = row_scratch;
  double* spread = row_scratch + extent;  // folded v^2, or s^2 with sigma
  const bool with_sigma = slice.sigma != nullptr;
  std::size_t p = 0;
  for (int j = 0; j < pixels.rows; ++j) {
    const int n = pixels.reach[j];
    if (n == 0) continue;
    std::fill(value, value + n, 0.0);
    std::fill(spread, spread + n, 0.0);
    const float* rows[2];
    folded_rows(layout, j, slice.values, slice.stride, &rows[0], &rows[1]);
    const float* sigma_rows[2] = {nullptr, nullptr};
    if (with_sigma) folded_rows(layout, j, slice.sigma, slice.sigma_stride, &sigma_rows[0], &sigma_rows[1]);
    int negative = 0;
    for (int side = 0; side < 2; ++side) {
      if (rows[side] == nullptr) continue;
      fold_values(layout.x, rows[side], 0, n, value);
      if (with_sigma) {
        fold_squares(layout.x, sigma_rows[side], 0, n, spread);
        negative += count_negative(layout.x, sigma_rows[side], n);
      } else {
        fold_squares(layout.x, rows[side], 0, n, spread);
      }
    }
    if (negative > 0 || count_not_finite(value, spread, n) > 0) return false;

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
  return true;
}

void add_shell_moments(const bin_layout& layout, const folded_pixels& pixels,
                       const slice_view& slice, int first_bin, int last_bin,
                       const double* bin_variance, shell_moments* shell, double* row_scratch) {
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
    const int from = static_cast<int>(std::lower_bound(bin, bin + n, first_bin) - bin);
    const int to = static_cast<int>(std::upper_bound(bin, bin + n, last_bin) - bin);
    if (from >= to) continue;
    std::fill(value + from, value + to, 0.0);
    std::fill(spread + from, spread + to, 0.0);
    const float* rows[2];
    folded_rows(layout, j, slice.values, slice.stride, &rows[0], &rows[1]);
    const float* sigma_rows[2] = {nullptr, nullptr};
    if (with_sigma) folded_rows(layout, j, slice.sigma, slice.sigma_stride, &sigma_rows[0], &sigma_rows[1]);
    for (int side = 0; side < 2; ++side) {
      if (rows[side] == nullptr) continue;
      fold_values(layout.x, rows[side], from, to, value);
      if (with_sigma) fold_squares(layout.x, sigma_rows[side], from, to, spread);
    }
    const double rows_folded = fold_count(layout.y, j);
    for (int i = from; i < to; ++i) {
      const double dx = static_cast<double>(i) + layout.x.offset;
      // On the axis a pixel stands for no volume, whatever its bin knows.
      if (dx == 0.0) continue;
      const double c = cos2[i];
      const double legendre[3] = {1.0, 1.5 * c - 0.5, (4.375 * c - 3.75) * c + 0.375};
      const double t = dx * value[i];
      // The variance of the folded value: its pixels' sigmas, or as many
      // times the bin's residual variance as it has pixels.
      const double variance =
          with_sigma ? spread[i] : rows_folded * fold_count(layout.x, i) * bin_variance[bin[i]];
      const double u = (dx * dx) * variance;
      for (int a = 0; a < 3; ++a) {
        shell->m[a] += t * legendre[a];
        for (int b = 0; b <= a; ++b) shell->cov[a][b] += u * (legendre[a] * legendre[b]);
      }
    }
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
