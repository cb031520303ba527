#ifndef KORVIND_INVERSION_PEEL_KIND_H
#define KORVIND_INVERSION_PEEL_KIND_H

namespace korvind {

// What the peel does with a ring that comes out negative.
//   clipped: sets it to 0 before the next column's sum reads it. Lower variance
//     near the axis, but on sparse, noisy rows every clipped ring adds to the
//     result, so the total comes out too high and angular contrast too low.
//   linear: keeps it. Every ring is a linear function of the projection, so
//     the mean of many noisy rows is the inversion of the mean row (unbiased),
//     at the cost of more noise near the axis.
// Smoothing, weighting and everything after the peel are the same for both.
enum class peel_kind { clipped, linear };

}  // namespace korvind

#endif
