#ifndef KORVIND_INVERSION_OUTPUT_VALUES_H
#define KORVIND_INVERSION_OUTPUT_VALUES_H

namespace korvind {

// Float output in physical units. The input row is taken as the full line
// integral of the radial distribution f along the line of sight, with a pixel
// of pixsize mm; the peel leaves in each ring the value that its one-sided
// path lengths (in pixels) give, so f at the ring centre, in input units per
// mm, is that value / (2 * pixsize). The output value is factor * f:
//   v = (float)((double)w * s),  s = (double)factor / (2.0 * (double)pixsize)
// with s computed once per side in double. Nothing is truncated or clipped.
// A PGM sample of the same ring is trunc(w / weight) clipped at 0, about
// 16/pi * v with the same pixsize and factor.

// The scale s of one side: as above when the side is inverted, else 1.0, so
// that a side left as it is carries its input samples unchanged.
double side_value_scale(bool side_on, float pixsize, float factor);

// The value of one ring: (float)((double)w * scale).
inline float output_value(float w, double scale) {
  return static_cast<float>(static_cast<double>(w) * scale);
}
}  // namespace korvind

#endif
