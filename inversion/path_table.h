#ifndef KORVIND_INVERSION_PATH_TABLE_H
#define KORVIND_INVERSION_PATH_TABLE_H

#include "inversion/geometry.h"

namespace korvind {

// Half the length of the chord that the line at distance (b - x) from the centre
// cuts from the circle of radius (b - a): sqrt((b - a)^2 - (b - x)^2), in double.
// Negative radicands give NaN; callers never read those entries.
double half_chord(int a, double x, int b);

// Entry (i, j) of the path table of a half of width n in geometry g: half the
// length of the chord that column j's line of sight cuts from the outer
// circle of ring i, in double. With b the distance of the half's outer edge
// from the axis (n for boundary, n - 0.5 for centre) it is
// sqrt((b - i)^2 - (b - (j + 0.5))^2); for boundary that is exactly the double
// half_chord(i, j + 0.5, n) gives. Every table, the packed ring table too,
// takes its entries from here, so the same (i, j, n, g) is the same double
// everywhere. Entries with j < i are NaN and never read.
double path_entry(int i, int j, int n, geometry g);

// Fills table[0 .. n*n) (row-major, caller-owned) with the path table of a
// half-row of width n: entry (i, j) = path_entry(i, j, n, g). Row i is the
// outer circle of ring i, column j the line of sight through column j's
// centre.
void build_path_table(double* table, int n, geometry g = geometry::boundary);

}  // namespace korvind

#endif
