/*
 * Converts image rows into work rows, where the left half stands in column order and the right
 * half follows mirrored, and turns finished work rows back into column order. On the way in,
 * lay_out_rows fills the rows, finite_rows checks them against the block they came from, and
 * lay_out_variances fills a plane laid out alike. On the way out, collect_rows, collect_residual
 * and collect_sigma undo the mirroring and merge an axis column that both halves hold. Public
 * functions switch on the sample type and hand typed loops to templates; clip counts build up in
 * the caller's clip_count.
 */
#include "engine/row_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imagelib/vector_clones.h"
#include "inversion/output_values.h"

namespace korvind {

namespace {

template <typename T>
const T* row_at(const rows_in& block, int r) {
  // The stride counts bytes, not samples, so the step is taken on an unsigned char pointer before
  // the cast to T. Widening r first keeps the offset of a far row from overflowing int.
  return reinterpret_cast<const T*>(static_cast<const unsigned char*>(block.data) +
                                    static_cast<std::ptrdiff_t>(r) * block.stride);
}

template <typename T>
T* row_at(const rows_out& block, int r) {
  return reinterpret_cast<T*>(static_cast<unsigned char*>(block.data) +
                              static_cast<std::ptrdiff_t>(r) * block.stride);
}

inline float to_float(std::uint8_t v) { return static_cast<float>(v); }
inline float to_float(std::uint16_t v) { return static_cast<float>(v); }
// A float holds 24 significant bits, so larger samples may round: 16777217 becomes 16777216.
inline float to_float(std::uint32_t v) { return static_cast<float>(v); }
inline float to_float(float v) { return v; }
// With IEEE arithmetic a double too large for a float becomes infinite here, which finite_rows
// later finds in the work row.
inline float to_float(double v) { return static_cast<float>(v); }

// Forced inline so that the loops are compiled inside the wrappers marked KORVIND_VECTOR_CLONES
// below. With cols 5 and both halves 3 wide, a row a b c d e becomes a b c e d c: the axis column
// c is stored twice, at 2 and at 5.
template <typename T>
inline __attribute__((always_inline)) void lay_out_body(const rows_in& block, int count,
                                                        const row_layout& layout, float* work) {
  const int cols = layout.cols, left_cols = layout.left_cols, right_cols = layout.right_cols;
  const std::size_t width = static_cast<std::size_t>(left_cols + right_cols);
  for (int r = 0; r < count; ++r) {
    const T* in = row_at<T>(block, r);
    float* out = work + static_cast<std::size_t>(r) * width;
    for (int k = 0; k < left_cols; ++k) out[k] = to_float(in[k]);
    float* right = out + left_cols;
    // Points at the last column and is indexed with negative offsets, so the outer edge of the
    // right half comes first.
    const T* mirrored = in + cols - 1;
    for (int i = 0; i < right_cols; ++i) right[i] = to_float(mirrored[-i]);
  }
}

// The same with a background taken off each sample in double, rounded once.
template <typename T>
void lay_out_less(const rows_in& block, int count, const row_layout& layout, double background,
                  float* work) {
  const int cols = layout.cols, left_cols = layout.left_cols, right_cols = layout.right_cols;
  const std::size_t width = static_cast<std::size_t>(left_cols + right_cols);
  for (int r = 0; r < count; ++r) {
    const T* in = row_at<T>(block, r);
    float* out = work + static_cast<std::size_t>(r) * width;
    // The order matters for large samples: 16777217 less a background of 16777216 gives 1 in
    // double, while converting to float first would give 0.
    for (int k = 0; k < left_cols; ++k)
      out[k] = static_cast<float>(static_cast<double>(in[k]) - background);
    float* right = out + left_cols;
    const T* mirrored = in + cols - 1;
    for (int i = 0; i < right_cols; ++i)
      right[i] = static_cast<float>(static_cast<double>(mirrored[-i]) - background);
  }
}

// One plain function for each sample type, since the switch in lay_out_rows needs a concrete
// function to call for each and the template body is inlined into it.
KORVIND_VECTOR_CLONES
void lay_out_u8(const rows_in& b, int count, const row_layout& l, float* work) {
  lay_out_body<std::uint8_t>(b, count, l, work);
}
KORVIND_VECTOR_CLONES
void lay_out_u16(const rows_in& b, int count, const row_layout& l, float* work) {
  lay_out_body<std::uint16_t>(b, count, l, work);
}
KORVIND_VECTOR_CLONES
void lay_out_u32(const rows_in& b, int count, const row_layout& l, float* work) {
  lay_out_body<std::uint32_t>(b, count, l, work);
}
KORVIND_VECTOR_CLONES
void lay_out_f32(const rows_in& b, int count, const row_layout& l, float* work) {
  lay_out_body<float>(b, count, l, work);
}
KORVIND_VECTOR_CLONES
void lay_out_f64(const rows_in& b, int count, const row_layout& l, float* work) {
  lay_out_body<double>(b, count, l, work);
}

// Columns turned into samples at a time: the quotients first, in a loop of
// their own, then the saturation and the counts, so that each loop becomes
// vector code.
constexpr int sample_chunk = 512;

// Saturates n samples at maxval into out[0 .. n), counting those above it
// and keeping the largest of them.
template <typename T>
inline __attribute__((always_inline)) void saturate(const std::uint32_t* samples, int n,
                                                    std::uint32_t maxval, T* out,
                                                    std::uint32_t* largest,
                                                    std::uint64_t* clipped) {
  // Carries on from the caller's value, so the maximum runs over chunks, rows and windows. The
  // count starts at 0 for each call and fits 32 bits, as n is at most sample_chunk.
  std::uint32_t most = *largest;
  std::uint32_t count = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t v = samples[i];
    // Samples within maxval enter as 0, so the result stays 0 until something is clipped. With
    // maxval 255, the samples 300, 12, 400 give largest 400, two clipped, and the output 255, 12,
    // 255.
    most = std::max(most, v > maxval ? v : 0u);
    count += v > maxval ? 1u : 0u;
    // The narrowing cast keeps the value only while maxval fits in T.
    out[i] = static_cast<T>(std::min(v, maxval));
  }
  *largest = most;
  *clipped += count;
}

// The halves' columns other than a shared axis column: the left half's
// columns 0 .. left_end-1, the right half's last right_end columns.
struct half_ends {
  int left_end;
  int right_end;
};

// Both halves give up their innermost column when it is shared, so that the main loops write no
// column twice. With cols 5 and halves of 3 the ends are 2 and 2, and column 2 is left for the
// shared case; with cols 4 and halves of 2 nothing is taken off. An overlap is taken to be exactly
// one column.
half_ends ends_of(const row_layout& l) {
  const int shared = l.shared_column() ? 1 : 0;
  return {l.left_cols - shared, l.right_cols - shared};
}

// The axis pixel's two results are the innermost entry of each half: the last of the left part and
// the last of the whole work row. Meaningful only when shared_column() holds.
std::uint32_t shared_sample(const float* w, const row_output& o) {
  return shared_column_sample(w[o.layout.left_cols - 1], o.left_weight, o.left_on,
                              w[o.layout.work_cols() - 1], o.right_weight, o.right_on);
}

float shared_value(const float* w, const row_output& o) {
  return shared_column_value(w[o.layout.left_cols - 1], o.left_scale, o.left_on,
                             w[o.layout.work_cols() - 1], o.right_scale, o.right_on);
}

// The row loops read every setting into a local first: a sample stored
// through out could otherwise alias the settings' integers, and the
// compiler would read them again for every column instead of vectorising.
template <typename T>
inline __attribute__((always_inline)) void samples_body(const float* work, int count,
                                                        const row_output& o,
                                                        const rows_out& block,
                                                        clip_count* clips) {
  const int cols = o.layout.cols, left_cols = o.layout.left_cols;
  const std::size_t width = static_cast<std::size_t>(o.layout.work_cols());
  const half_ends ends = ends_of(o.layout);
  const int left_end = ends.left_end, right_end = ends.right_end;
  const bool shared = o.layout.shared_column();
  const float left_weight = o.left_weight, right_weight = o.right_weight;
  const std::uint32_t maxval = o.maxval;
  std::uint32_t chunk[sample_chunk];
  // Kept in locals for the loops and written back once after the last row, continuing the totals
  // of earlier calls.
  std::uint32_t largest = clips->largest;
  std::uint64_t clipped = clips->clipped;
  for (int r = 0; r < count; ++r) {
    const float* w = work + static_cast<std::size_t>(r) * width;
    T* out = row_at<T>(block, r);
    // No 32-bit sample can exceed this maxval, so the clip counts stay as they are. T must be 32
    // bits wide here, because the cast would drop the high bits of a larger sample in a narrower
    // type.
    if (maxval == 0xffffffffu) {
      // Nothing to saturate (a 32-bit output without a ceiling): one pass.
      for (int k = 0; k < left_end; ++k) out[k] = static_cast<T>(output_sample(w[k], left_weight));
      const float* right = w + left_cols;
      T* mirrored = out + cols - 1;
      for (int i = 0; i < right_end; ++i)
        mirrored[-i] = static_cast<T>(output_sample(right[i], right_weight));
      if (shared) out[left_cols - 1] = static_cast<T>(shared_sample(w, o));
      continue;
    }
    // The last chunk may be short: a left_end of 1200 is done as 512, 512 and 176.
    for (int k0 = 0; k0 < left_end; k0 += sample_chunk) {
      const int n = std::min(sample_chunk, left_end - k0);
      for (int i = 0; i < n; ++i) chunk[i] = output_sample(w[k0 + i], left_weight);
      saturate(chunk, n, maxval, out + k0, &largest, &clipped);
    }
    // The right half lies mirrored in the work row: its outer edge first.
    const float* right = w + left_cols;
    for (int i0 = 0; i0 < right_end; i0 += sample_chunk) {
      const int n = std::min(sample_chunk, right_end - i0);
      // Read backwards, so that the columns come out in their order.
      const float* last = right + i0 + n - 1;
      for (int i = 0; i < n; ++i) chunk[i] = output_sample(last[-i], right_weight);
      // Work entries i0 .. i0+n-1 belong to columns cols-1-i0 down to cols-i0-n, so the chunk
      // starts at that lowest column. With cols 2000, the first full chunk fills columns 1488 ..
      // 1999, and last points at the entry of column 1488.
      saturate(chunk, n, maxval, out + cols - i0 - n, &largest, &clipped);
    }
    // The axis column goes through the same saturation as a chunk of one, so it is counted once
    // although both halves hold it.
    if (shared) {
      chunk[0] = shared_sample(w, o);
      saturate(chunk, 1, maxval, out + left_cols - 1, &largest, &clipped);
    }
  }
  clips->largest = largest;
  clips->clipped = clipped;
}

// The counterpart of samples_body for floating-point output: scales in double take the place of
// the weights, and there is no ceiling, so one pass per half is enough and no clip counts are
// touched.
template <typename T>
inline __attribute__((always_inline)) void values_body(const float* work, int count,
                                                       const row_output& o,
                                                       const rows_out& block) {
  const int cols = o.layout.cols, left_cols = o.layout.left_cols;
  const std::size_t width = static_cast<std::size_t>(o.layout.work_cols());
  const half_ends ends = ends_of(o.layout);
  const int left_end = ends.left_end, right_end = ends.right_end;
  const bool shared = o.layout.shared_column();
  const double left_scale = o.left_scale, right_scale = o.right_scale;
  for (int r = 0; r < count; ++r) {
    const float* w = work + static_cast<std::size_t>(r) * width;
    T* out = row_at<T>(block, r);
    for (int k = 0; k < left_end; ++k) out[k] = static_cast<T>(output_value(w[k], left_scale));
    const float* right = w + left_cols;
    T* mirrored = out + cols - 1;
    for (int i = 0; i < right_end; ++i)
      mirrored[-i] = static_cast<T>(output_value(right[i], right_scale));
    if (shared) out[left_cols - 1] = static_cast<T>(shared_value(w, o));
  }
}

KORVIND_VECTOR_CLONES
void samples_u8(const float* w, int n, const row_output& o, const rows_out& b, clip_count* c) {
  samples_body<std::uint8_t>(w, n, o, b, c);
}
KORVIND_VECTOR_CLONES
void samples_u16(const float* w, int n, const row_output& o, const rows_out& b, clip_count* c) {
  samples_body<std::uint16_t>(w, n, o, b, c);
}
KORVIND_VECTOR_CLONES
void samples_u32(const float* w, int n, const row_output& o, const rows_out& b, clip_count* c) {
  samples_body<std::uint32_t>(w, n, o, b, c);
}
KORVIND_VECTOR_CLONES
void values_f32(const float* w, int n, const row_output& o, const rows_out& b) {
  values_body<float>(w, n, o, b);
}
KORVIND_VECTOR_CLONES
void values_f64(const float* w, int n, const row_output& o, const rows_out& b) {
  values_body<double>(w, n, o, b);
}

}  // namespace

void lay_out_rows(const rows_in& block, int count, const row_layout& layout, double background,
                  float* work) {
  // A zero background takes the direct conversion in the second switch; any other value needs the
  // subtraction in double.
  if (background != 0.0) {
    switch (block.type) {
      case sample_type::u8: lay_out_less<std::uint8_t>(block, count, layout, background, work); break;
      case sample_type::u16: lay_out_less<std::uint16_t>(block, count, layout, background, work); break;
      case sample_type::u32: lay_out_less<std::uint32_t>(block, count, layout, background, work); break;
      case sample_type::f32: lay_out_less<float>(block, count, layout, background, work); break;
      case sample_type::f64: lay_out_less<double>(block, count, layout, background, work); break;
    }
    return;
  }
  // A type outside the enumerators matches no case and leaves work unwritten; read_window turns
  // such a block away before it calls here.
  switch (block.type) {
    case sample_type::u8: lay_out_u8(block, count, layout, work); break;
    case sample_type::u16: lay_out_u16(block, count, layout, work); break;
    case sample_type::u32: lay_out_u32(block, count, layout, work); break;
    case sample_type::f32: lay_out_f32(block, count, layout, work); break;
    case sample_type::f64: lay_out_f64(block, count, layout, work); break;
  }
}

namespace {

// Reads the samples of the block itself, not the work rows, so the variances come from the pixels
// before the background is taken off. An axis column gets its variance in both halves, which
// collect_sigma relies on.
template <typename T>
void variances_of(const rows_in& block, int count, const row_layout& l, const pixel_noise& noise,
                  double* out) {
  const std::size_t width = static_cast<std::size_t>(l.work_cols());
  const double constant = noise.sigma * noise.sigma, gain = noise.gain;
  const bool poisson = noise.model == noise_model::poisson;
  auto variance = [&](T x) {
    const double v = static_cast<double>(x);
    // With gain 2, a Poisson sample of 50 has variance 100 and one of -3 has 0, so the square root
    // taken later never sees a negative count.
    return poisson ? gain * (v > 0.0 ? v : 0.0) : constant;
  };
  for (int r = 0; r < count; ++r) {
    const T* in = row_at<T>(block, r);
    double* o = out + static_cast<std::size_t>(r) * width;
    for (int k = 0; k < l.left_cols; ++k) o[k] = variance(in[k]);
    double* right = o + l.left_cols;
    const T* mirrored = in + l.cols - 1;
    for (int i = 0; i < l.right_cols; ++i) right[i] = variance(mirrored[-i]);
  }
}

}  // namespace

// Must run after lay_out_rows on the same block and before the work rows are changed, since it
// tests the converted values but reports the input's. The result is both the number of good rows
// and the index of the first bad one.
int finite_rows(const rows_in& block, int count, const row_layout& layout, const float* work,
                std::string* why, int* where) {
  const std::size_t width = static_cast<std::size_t>(layout.work_cols());
  for (int r = 0; r < count; ++r) {
    const float* w = work + static_cast<std::size_t>(r) * width;
    // The limit is the largest finite float. A comparison with NaN is false, so this one test
    // fails for NaN and for either infinity.
    bool finite = true;
    // Without a branch per value, so that the loop is vector code.
    for (std::size_t k = 0; k < width; ++k) finite = finite & (std::fabs(w[k]) <= 3.4028234663852886e38f);
    if (finite) continue;
    // Only a row that failed is searched again, so the loop needs no bound: it must meet a value
    // that fails the test.
    std::size_t k = 0;
    while (std::fabs(w[k]) <= 3.4028234663852886e38f) ++k;
    // Turns the place in the work row back into an image column. With cols 5 and left_cols 3,
    // entry 4 is the second of the right half and gives 5 - 1 - (4 - 3) = 3. A bad axis pixel is
    // found in the left half first.
    const int column = k < static_cast<std::size_t>(layout.left_cols)
                           ? static_cast<int>(k)
                           : layout.cols - 1 - (static_cast<int>(k) - layout.left_cols);
    const unsigned char* row = static_cast<const unsigned char*>(block.data) +
                               static_cast<std::ptrdiff_t>(r) * block.stride;
    // Anything other than f32 is read as a double, so the block must be f32 or f64; read_window
    // calls this for those two types alone.
    const double value = block.type == sample_type::f32
                             ? static_cast<double>(reinterpret_cast<const float*>(row)[column])
                             : reinterpret_cast<const double*>(row)[column];
    char text[120];
    // Columns are reported from 1. A double such as 1e39 is finite as given but not as a float,
    // and the added words tell that case from a NaN or an infinity in the input.
    std::snprintf(text, sizeof text, "sample %g in column %d is not a finite number%s", value,
                  column + 1, std::isfinite(value) ? " in single precision" : "");
    *why = text;
    *where = column + 1;
    return r;
  }
  return count;
}

// Uses the same row width and mirroring as the work rows, so one index finds a value, its sigma
// and its variance. read_window passes only the rows that finite_rows let through.
void lay_out_variances(const rows_in& block, int count, const row_layout& layout,
                       const pixel_noise& noise, double* out) {
  switch (block.type) {
    case sample_type::u8: variances_of<std::uint8_t>(block, count, layout, noise, out); break;
    case sample_type::u16: variances_of<std::uint16_t>(block, count, layout, noise, out); break;
    case sample_type::u32: variances_of<std::uint32_t>(block, count, layout, noise, out); break;
    case sample_type::f32: variances_of<float>(block, count, layout, noise, out); break;
    case sample_type::f64: variances_of<double>(block, count, layout, noise, out); break;
  }
}

// The sigmas and variances are indexed alike, and block.sigma has a byte stride of its own, apart
// from that of the values.
void collect_sigma(const float* sigmas, const double* variances, int count, const row_output& o,
                   const rows_out& block) {
  const int cols = o.layout.cols, left_cols = o.layout.left_cols;
  const std::size_t width = static_cast<std::size_t>(o.layout.work_cols());
  const half_ends ends = ends_of(o.layout);
  // A scale may be negative, but a standard deviation may not. The signed scales are still needed
  // for the covariance further down.
  const double left_scale = std::fabs(o.left_scale), right_scale = std::fabs(o.right_scale);
  // An inverted half's sigma in the output's units; a half left as it is
  // carries its pixels' own.
  auto sigma_of = [](bool on, float w_sigma, double scale, double variance) {
    return on ? static_cast<float>(static_cast<double>(w_sigma) * scale)
              : static_cast<float>(std::sqrt(variance));
  };
  for (int r = 0; r < count; ++r) {
    const float* s = sigmas + static_cast<std::size_t>(r) * width;
    const double* v = variances + static_cast<std::size_t>(r) * width;
    float* out = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(block.sigma) +
                                          static_cast<std::ptrdiff_t>(r) * block.sigma_stride);
    for (int k = 0; k < ends.left_end; ++k) out[k] = sigma_of(o.left_on, s[k], left_scale, v[k]);
    for (int i = 0; i < ends.right_end; ++i) {
      // The right half is stored outer edge first, so entry left_cols + i belongs to column
      // cols-1-i.
      const std::size_t at = static_cast<std::size_t>(left_cols + i);
      out[cols - 1 - i] = sigma_of(o.right_on, s[at], right_scale, v[at]);
    }
    if (o.layout.shared_column()) {
      const std::size_t l = static_cast<std::size_t>(left_cols - 1), rr = width - 1;
      // With one half inverted, the axis column follows that half alone, as the value and the
      // residual do, so no covariance arises.
      if (!o.right_on) {
        out[left_cols - 1] = sigma_of(true, s[l], left_scale, v[l]);
      } else if (!o.left_on) {
        out[left_cols - 1] = sigma_of(true, s[rr], right_scale, v[rr]);
      } else {
        // The mean of the two halves' values, which share the axis pixel.
        const double a = static_cast<double>(s[l]) * left_scale;
        const double b = static_cast<double>(s[rr]) * right_scale;
        // Both innermost values depend on the same pixel, so their covariance is the product of
        // their coefficients for it times its variance, in output units by the two signed scales.
        // v[l] and v[rr] are the variance of that one pixel, so either would do.
        const double shared = o.left_axis_coefficient * o.right_axis_coefficient * v[l] *
                              (o.left_scale * o.right_scale);
        // The variance of (A + B) / 2 is a quarter of var A + var B + 2 cov. With sigmas 3 and 4
        // and no covariance it is 25 / 4 = 6.25, a sigma of 2.5; with a covariance of 12, full
        // correlation, it is 12.25, a sigma of 3.5.
        const double variance = 0.25 * ((a * a + b * b) + 2.0 * shared);
        // Rounding or a negative covariance could bring the sum just below 0, and its square root
        // would be NaN.
        out[left_cols - 1] = static_cast<float>(std::sqrt(variance > 0.0 ? variance : 0.0));
      }
    }
  }
}

// Expects the data plane in the same layout as the work rows, and copies it without any scale.
void collect_residual(const float* data, int count, const row_output& o, const rows_out& block) {
  const int cols = o.layout.cols, left_cols = o.layout.left_cols;
  const std::size_t width = static_cast<std::size_t>(o.layout.work_cols());
  const half_ends ends = ends_of(o.layout);
  for (int r = 0; r < count; ++r) {
    const float* d = data + static_cast<std::size_t>(r) * width;
    float* out = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(block.residual) +
                                          static_cast<std::ptrdiff_t>(r) * block.residual_stride);
    for (int k = 0; k < ends.left_end; ++k) out[k] = o.left_on ? d[k] : 0.0f;
    const float* right = d + left_cols;
    for (int i = 0; i < ends.right_end; ++i) out[cols - 1 - i] = o.right_on ? right[i] : 0.0f;
    if (o.layout.shared_column()) {
      const float left = d[left_cols - 1], right_value = d[o.layout.work_cols() - 1];
      // An axis column follows the inverted half, or the mean of both. Adding in double keeps two
      // floats of 3e38 from overflowing before they are halved.
      out[left_cols - 1] =
          !o.right_on ? left
          : !o.left_on ? right_value
                       : static_cast<float>(0.5 * (static_cast<double>(left) +
                                                   static_cast<double>(right_value)));
    }
  }
}

// The integer types go through saturation and add to *clips; f32 and f64 leave it untouched. The
// type must match what block.data holds, because the row loops cast the pointer to it.
void collect_rows(const float* work, int count, const row_output& output, const rows_out& block,
                  clip_count* clips) {
  switch (output.type) {
    case sample_type::u8: samples_u8(work, count, output, block, clips); break;
    case sample_type::u16: samples_u16(work, count, output, block, clips); break;
    case sample_type::u32: samples_u32(work, count, output, block, clips); break;
    case sample_type::f32: values_f32(work, count, output, block); break;
    case sample_type::f64: values_f64(work, count, output, block); break;
  }
}

}  // namespace korvind
