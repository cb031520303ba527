#ifndef KORVIND_INVERSION_SOLVER_H
#define KORVIND_INVERSION_SOLVER_H

#include <cstddef>
#include <cstdint>

#include "inversion/geometry.h"
#include "inversion/peel_options.h"

namespace korvind {

// Which solve inverts the half-rows. The fast engine is what korvind runs; the
// reference is the plain, literal peel, kept for benchmarks and comparison.
// Both give the same bytes, and neither allocates nor reports, so any thread
// may run either with its own table-sized scratch.
enum class solver_kind { fast, reference };

// Doubles of table a half of width n in geometry g needs (0 when n <= 0).
// Today the geometry changes the values only, not the size.
std::size_t solver_table_size(solver_kind solver, int n, geometry g = geometry::boundary);

// Fills the table of a half of width n in geometry g (table holds
// solver_table_size doubles), or, given part and parts, the part-th of parts
// shares of it, which may be built at once on different threads. A table
// serves every peel option and the projection alike.
void build_solver_table(solver_kind solver, double* table, int n, int part = 0, int parts = 1,
                        geometry g = geometry::boundary);

// Doubles of scratch one thread needs to invert halves of width n.
std::size_t solver_scratch_size(solver_kind solver, int n);

// Inverts count halves of width n in place with the given options (a peel
// kind alone means that peel, smoothed); rows[r] points at n floats, outer
// edge first, in the geometry the table was built for. scratch holds
// solver_scratch_size doubles of the calling thread. Tables and scratch are
// the same for every option. Returns how many rings the clipped peel set to
// 0 in these rows (0 for the linear peel), the same count from either solver.
std::int64_t solve_halves(solver_kind solver, peel_options options, float* const* rows, int count,
                          int n, const double* table, double* scratch);

// Doubles of scratch one thread needs to project halves of width n.
std::size_t solver_projection_scratch_size(solver_kind solver, int n);

// Replaces the ring values in rows[0 .. count) (n floats each, outer edge
// first, as the unsmoothed linear peel leaves them) with their forward
// projection under the same table (see project_half_row). scratch holds
// solver_projection_scratch_size doubles of the calling thread.
void project_halves(solver_kind solver, float* const* rows, int count, int n,
                    const double* table, double* scratch);

}  // namespace korvind

#endif
