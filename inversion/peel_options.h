#ifndef KORVIND_INVERSION_PEEL_OPTIONS_H
#define KORVIND_INVERSION_PEEL_OPTIONS_H

#include "inversion/peel_kind.h"

namespace korvind {

// How one call peels its half-rows.
//   peel: what happens to a ring that comes out negative (peel_kind.h).
//   smooth: whether the ring values are smoothed with 1/4, 1/2, 1/4 (end
//     values as they are) before they are stored, or stored as they are. The
//     smoothing lowers the noise but mixes neighbouring rings, which a caller
//     that projects the rings again or fits them does not want.
// A peel kind alone converts to its options with smoothing on: what every
// solve did before the choice existed.
struct peel_options {
  peel_options(peel_kind kind = peel_kind::clipped, bool smoothed = true)
      : peel(kind), smooth(smoothed) {}
  peel_kind peel;
  bool smooth;
};

}  // namespace korvind

#endif
