#ifndef KORVIND_INVERSION_SOLVER_H
#define KORVIND_INVERSION_SOLVER_H

#include <cstddef>

#include "inversion/peel_kind.h"

namespace korvind {

// Which solve inverts the half-rows. The fast engine is what korvind runs; the
// reference is the plain, literal peel, kept for benchmarks and comparison.
// Both give the same bytes, and neither allocates nor reports, so any thread
// may run either with its own table-sized scratch.
enum class solver_kind { fast, reference };

// Doubles of table a half of width n needs (0 when n <= 0).
std::size_t solver_table_size(solver_kind solver, int n);

// Fills the table of a half of width n (table holds solver_table_size doubles),
// or, given part and parts, the part-th of parts shares of it, which may be
// built at once on different threads.
void build_solver_table(solver_kind solver, double* table, int n, int part = 0, int parts = 1);

// Doubles of scratch one thread needs to invert halves of width n.
std::size_t solver_scratch_size(solver_kind solver, int n);

// Inverts count halves of width n in place with the given peel; rows[r]
// points at n floats, outer edge first. scratch holds solver_scratch_size
// doubles of the calling thread. Tables and scratch are the same for both
// peels.
void solve_halves(solver_kind solver, peel_kind peel, float* const* rows, int count, int n,
                  const double* table, double* scratch);

}  // namespace korvind

#endif
