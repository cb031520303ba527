#ifndef KORVIND_INVERSION_OUTPUT_VALUES_H
#define KORVIND_INVERSION_OUTPUT_VALUES_H

#include <cstdint>

// What turns the single-precision value w that the peel and the smoothing
// leave for a ring into each kind of output: every front end's samples and
// values come from these few lines.
//
// Values, in physical units. The input row is taken as the full line
// integral of the radial distribution f along the line of sight, with a
// pixel of pixsize mm; the peel leaves in each ring the value that its
// one-sided path lengths (in pixels) give, so f at the ring centre, in input
// units per mm, is that value / (2 * pixsize). The output value is factor * f:
//   v = (float)((double)w * s),  s = (double)factor / (2.0 * (double)pixsize)
// with s computed once per side in double. Nothing is truncated or clipped.
//
// Samples, as the PGM output carries them: trunc(w / weight) in double, 0
// where that is negative, not a number or beyond 2^31 - 1, with the side's
// weighting weight = (float)((float)(pixsize * pi/2) / (4 * factor)). A
// sample is about 16/pi * v with the same pixsize and factor.

namespace korvind {

// The divisor that turns the inverted values of one side into samples: as
// above when the side is inverted, else 1.0.
float side_weight(bool side_on, float pixsize, float factor);

// The scale s of one side: as above when the side is inverted, else 1.0, so
// that a side left as it is carries its input samples unchanged.
double side_value_scale(bool side_on, float pixsize, float factor);

// The value of one ring: (float)((double)w * scale).
inline float output_value(float w, double scale) {
  return static_cast<float>(static_cast<double>(w) * scale);
}

// The sample of a quotient w / weight: truncated toward zero, 0 where that is
// negative, not a number or beyond 2^31 - 1.
inline __attribute__((always_inline)) std::uint32_t sample_of_quotient(double q) {
  // Truncation gives a positive int32 exactly for q in [1, 2^31); everything
  // else (negative, below 1, too large, NaN) ends as 0 after the clip. Written
  // without a branch so that the row loops become vector code.
  const bool positive = q >= 1.0 && q < 2147483648.0;
  const std::int32_t v = static_cast<std::int32_t>(positive ? q : 0.0);
  return positive ? static_cast<std::uint32_t>(v) : 0;
}

// The sample of one ring, before any saturation at maxval.
inline __attribute__((always_inline)) std::uint32_t output_sample(float w, float weight) {
  return sample_of_quotient(static_cast<double>(w) / static_cast<double>(weight));
}

// A column on an axis through its centre belongs to both halves: its sample
// truncates the mean of the two halves' quotients w / weight, computed in
// double; with one half inverted, that half's quotient alone.
inline std::uint32_t shared_column_sample(float left, float left_weight, bool left_on, float right,
                                          float right_weight, bool right_on) {
  if (!right_on) return output_sample(left, left_weight);
  if (!left_on) return output_sample(right, right_weight);
  return sample_of_quotient(
      0.5 * (static_cast<double>(left) / static_cast<double>(left_weight) +
             static_cast<double>(right) / static_cast<double>(right_weight)));
}

// Its value: the mean of the two halves' values, computed in double and
// rounded once; with one half inverted, that half's value.
inline float shared_column_value(float left, double left_scale, bool left_on, float right,
                                 double right_scale, bool right_on) {
  if (!right_on) return output_value(left, left_scale);
  if (!left_on) return output_value(right, right_scale);
  return static_cast<float>(0.5 * (static_cast<double>(left) * left_scale +
                                   static_cast<double>(right) * right_scale));
}

}  // namespace korvind

#endif
