#ifndef KORVIND_INVERSION_PATH_TABLE_H
#define KORVIND_INVERSION_PATH_TABLE_H

namespace korvind {

// Half the length of the chord that the line at distance (b - x) from the centre
// cuts from the circle of radius (b - a): sqrt((b - a)^2 - (b - x)^2), in double.
// Negative radicands give NaN; callers never read those entries.
double half_chord(int a, double x, int b);

// Fills table[0 .. n*n) (row-major, caller-owned) with the path table of a
// half-row of width n: entry (i, j) = half_chord(i, j + 0.5, n). Row i is the
// circle of radius n - i, column j the line of sight through column j's centre.
void build_path_table(double* table, int n);

}  // namespace korvind

#endif
