#ifndef KORVIND_APP_HALF_ENGINE_H
#define KORVIND_APP_HALF_ENGINE_H

#include <cstddef>

namespace korvind {

// Which solve inverts the half-rows. The fast engine is what korvind runs; the
// reference is the plain, literal solve kept for benchmarks and comparison.
enum class half_engine { fast, reference };

// Doubles of table one half of width n needs.
std::size_t half_table_size(half_engine engine, int n);

// Fills the table of a half of width n (table has half_table_size doubles).
void build_half_table(half_engine engine, double* table, int n);

// Doubles of scratch one thread needs to invert halves of width n.
std::size_t half_scratch_size(half_engine engine, int n);

// Inverts count halves of width n in place; rows[r] points at n floats, outer
// edge first. Never reports and never allocates for the fast engine; the
// reference allocates per row (and reports "out of memory" if that fails), so
// it is only run on the main thread.
void invert_halves(half_engine engine, float* const* rows, int count, int n, const double* table,
                   double* scratch);

}  // namespace korvind

#endif
