#ifndef KORVIND_INVERSION_RING_TABLE_H
#define KORVIND_INVERSION_RING_TABLE_H

#include <cstddef>

#include "inversion/geometry.h"

namespace korvind {

// Doubles needed by the packed ring table of a half of width n (0 when n <= 0).
// About n*n/2: the table is triangular. The same for either geometry.
std::size_t ring_table_size(int n);

// Fills table[0 .. ring_table_size(n)) for width n and geometry g with the
// ring lengths w(m,k) = entry(m,k) - entry(m+1,k) for m < k and the diagonal
// entry(k,k) (entry as path_entry gives it), each the same double that
// invert_half_row computes from build_path_table(n, g)'s table, in
// the blocked triangular layout that invert_rows_batched reads (see
// ring_table_layout.h). Slots that no column uses are set to 0.0. Never
// allocates; any alignment works.
//
// The table is cut into parts of about equal size: this call fills part
// `part` of `parts` (0 <= part < parts). The parts touch disjoint doubles, so
// they may be built at once on different threads; together they fill the
// whole table, exactly as one call with part 0 of 1 does.
void build_ring_table(double* table, int n, int part = 0, int parts = 1,
                      geometry g = geometry::boundary);

}  // namespace korvind

#endif
