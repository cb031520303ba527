#ifndef KORVIND_AXIS_FIND_AXIS_H
#define KORVIND_AXIS_FIND_AXIS_H

#include "korvind/korvind.h"

namespace korvind {

// How many leading rows of an image of cols x rows the axis is found from,
// before any is inverted: at most 1024, and no more than fit in 64 MiB of
// 32-bit samples (one row at least), whatever the sample type.
int rows_to_find_axis(int cols, int rows);

// find_axis (declared in korvind.h) reads the leading rows above; this one
// finds the horizontal mirror line of an image, the row position about which
// it is most nearly symmetric top to bottom (a photo-electron image is
// symmetric both ways: this is the centre its angular distribution is taken
// about). Every row and every column of the image is read in place, nothing
// copied. The finding is find_axis's turned on its side: axis is an edge
// coordinate down the rows (a whole number r is the boundary above row r,
// r + 0.5 the middle of row r), centre the estimate to a fraction of a row;
// the refusals (fewer than 8 rows, flat, gradient only, no mirror) and the
// doubts are find_axis's, and the row finder on an image gives exactly what
// find_axis gives on its transpose when that has at most 1024 rows.
axis_finding find_mirror_row(const image_in& image);

}  // namespace korvind

#endif
