#include "engine/row_convert.h"

#include <algorithm>

#include "imagelib/vector_clones.h"
#include "inversion/output_values.h"

namespace korvind {

namespace {

template <typename T>
const T* row_at(const rows_in& block, int r) {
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
inline float to_float(std::uint32_t v) { return static_cast<float>(v); }
inline float to_float(float v) { return v; }
inline float to_float(double v) { return static_cast<float>(v); }

template <typename T>
inline __attribute__((always_inline)) void lay_out_body(const rows_in& block, int count,
                                                        int cols, int axis, float* work) {
  for (int r = 0; r < count; ++r) {
    const T* in = row_at<T>(block, r);
    float* out = work + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    for (int k = 0; k < axis; ++k) out[k] = to_float(in[k]);
    float* right = out + axis;
    const T* mirrored = in + cols - 1;
    for (int i = 0; i < cols - axis; ++i) right[i] = to_float(mirrored[-i]);
  }
}

KORVIND_VECTOR_CLONES
void lay_out_u8(const rows_in& b, int count, int cols, int axis, float* work) {
  lay_out_body<std::uint8_t>(b, count, cols, axis, work);
}
KORVIND_VECTOR_CLONES
void lay_out_u16(const rows_in& b, int count, int cols, int axis, float* work) {
  lay_out_body<std::uint16_t>(b, count, cols, axis, work);
}
KORVIND_VECTOR_CLONES
void lay_out_u32(const rows_in& b, int count, int cols, int axis, float* work) {
  lay_out_body<std::uint32_t>(b, count, cols, axis, work);
}
KORVIND_VECTOR_CLONES
void lay_out_f32(const rows_in& b, int count, int cols, int axis, float* work) {
  lay_out_body<float>(b, count, cols, axis, work);
}
KORVIND_VECTOR_CLONES
void lay_out_f64(const rows_in& b, int count, int cols, int axis, float* work) {
  lay_out_body<double>(b, count, cols, axis, work);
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
  std::uint32_t most = *largest;
  std::uint32_t count = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t v = samples[i];
    most = std::max(most, v > maxval ? v : 0u);
    count += v > maxval ? 1u : 0u;
    out[i] = static_cast<T>(std::min(v, maxval));
  }
  *largest = most;
  *clipped += count;
}

// The row loops read every setting into a local first: a sample stored
// through out could otherwise alias the settings' integers, and the
// compiler would read them again for every column instead of vectorising.
template <typename T>
inline __attribute__((always_inline)) void samples_body(const float* work, int count,
                                                        const row_output& o,
                                                        const rows_out& block,
                                                        clip_count* clips) {
  const int cols = o.cols, axis = o.axis, right_width = o.cols - o.axis;
  const float left_weight = o.left_weight, right_weight = o.right_weight;
  const std::uint32_t maxval = o.maxval;
  if (maxval == 0xffffffffu) {
    // Nothing to saturate (a 32-bit output without a ceiling): one pass.
    for (int r = 0; r < count; ++r) {
      const float* w = work + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
      T* out = row_at<T>(block, r);
      for (int k = 0; k < axis; ++k) out[k] = static_cast<T>(output_sample(w[k], left_weight));
      const float* right = w + axis;
      T* mirrored = out + cols - 1;
      for (int i = 0; i < right_width; ++i)
        mirrored[-i] = static_cast<T>(output_sample(right[i], right_weight));
    }
    return;
  }
  std::uint32_t chunk[sample_chunk];
  std::uint32_t largest = clips->largest;
  std::uint64_t clipped = clips->clipped;
  for (int r = 0; r < count; ++r) {
    const float* w = work + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    T* out = row_at<T>(block, r);
    for (int k0 = 0; k0 < axis; k0 += sample_chunk) {
      const int n = std::min(sample_chunk, axis - k0);
      for (int i = 0; i < n; ++i) chunk[i] = output_sample(w[k0 + i], left_weight);
      saturate(chunk, n, maxval, out + k0, &largest, &clipped);
    }
    // The right half lies mirrored in the work row: its outer edge first.
    const float* right = w + axis;
    for (int i0 = 0; i0 < right_width; i0 += sample_chunk) {
      const int n = std::min(sample_chunk, right_width - i0);
      // Read backwards, so that the columns come out in their order.
      const float* last = right + i0 + n - 1;
      for (int i = 0; i < n; ++i) chunk[i] = output_sample(last[-i], right_weight);
      saturate(chunk, n, maxval, out + cols - i0 - n, &largest, &clipped);
    }
  }
  clips->largest = largest;
  clips->clipped = clipped;
}

template <typename T>
inline __attribute__((always_inline)) void values_body(const float* work, int count,
                                                       const row_output& o,
                                                       const rows_out& block) {
  const int cols = o.cols, axis = o.axis, right_width = o.cols - o.axis;
  const double left_scale = o.left_scale, right_scale = o.right_scale;
  for (int r = 0; r < count; ++r) {
    const float* w = work + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
    T* out = row_at<T>(block, r);
    for (int k = 0; k < axis; ++k) out[k] = static_cast<T>(output_value(w[k], left_scale));
    const float* right = w + axis;
    T* mirrored = out + cols - 1;
    for (int i = 0; i < right_width; ++i)
      mirrored[-i] = static_cast<T>(output_value(right[i], right_scale));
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

void lay_out_rows(const rows_in& block, int count, int cols, int axis, float* work) {
  switch (block.type) {
    case sample_type::u8: lay_out_u8(block, count, cols, axis, work); break;
    case sample_type::u16: lay_out_u16(block, count, cols, axis, work); break;
    case sample_type::u32: lay_out_u32(block, count, cols, axis, work); break;
    case sample_type::f32: lay_out_f32(block, count, cols, axis, work); break;
    case sample_type::f64: lay_out_f64(block, count, cols, axis, work); break;
  }
}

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
