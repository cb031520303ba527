#ifndef KORVIND_AXIS_FIND_AXIS_H
#define KORVIND_AXIS_FIND_AXIS_H

#include <cstdint>

#include "korvind/korvind.h"

namespace korvind {

// How many leading rows of an image of cols x rows the axis is found from,
// before any is inverted: at most 2048, and no more than fit in 64 MiB of
// 32-bit samples (one row at least).
int rows_to_find_axis(int cols, int rows);

// Finds the vertical mirror axis of an image from every row of image (whose
// stride is set), none of whose samples exceeds largest (which bounds the
// partial sums; 0 when unknown). Pure: reads only its arguments, allocates
// its own scratch, reports nothing, and gives the same answer on every
// machine and build (integer sums, then plain double arithmetic in a fixed
// order). Costs one pass over the samples to add the rows up, plus a search
// of a few hundred pair comparisons per column for widths up to about 8192,
// growing as cols^2 beyond. Only positions with at least min(16, cols / 10)
// columns (4 at least) on the narrower side are considered. Refuses (found
// false, why set) an empty image, one of fewer than 8 columns, floating-point
// values, a flat image, one that is flat but for a linear brightness
// gradient, and one whose best mirror axis still leaves a large part of its
// structure unmatched.
axis_finding find_axis_in_rows(const image_in& image, std::uint32_t largest);

// find_axis_in_rows on rows x cols packed 32-bit samples, none above maxval.
axis_finding find_axis(const std::uint32_t* samples, int rows, int cols, std::uint32_t maxval);

}  // namespace korvind

#endif
