#ifndef KORVIND_INVERSION_GEOMETRY_H
#define KORVIND_INVERSION_GEOMETRY_H

namespace korvind {

// Where the symmetry axis lies within a row, which fixes the rings a half is
// cut into. In a half of width n, column 0 is the outermost:
//   boundary: the axis lies on the boundary between two columns. Column j's
//     line of sight is at distance n - j - 0.5 from it; ring i spans radii
//     n - i - 1 .. n - i, the innermost (i = n - 1) the disk of radius 1.
//   centre: the axis runs through the centre of the innermost column, which
//     both halves share. Column j's line of sight is at distance n - 1 - j;
//     ring i spans radii n - i - 1.5 .. n - i - 0.5, the innermost the disk of
//     radius 1/2. Each line of sight thus passes through the middle of its
//     own ring, as in the boundary geometry.
// Only the table differs between the two; the peel is the same.
enum class geometry { boundary, centre };

}  // namespace korvind

#endif
