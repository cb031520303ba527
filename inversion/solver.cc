/*
 * Routes sizing, table building, solving and projecting to either the reference or the fast
 * implementation. The two kinds lay out their tables differently, so the same kind and width must
 * be given to the size functions, the table build and the calls that use the table. The table is
 * built first; solving and projecting then only read it.
 */
#include "inversion/solver.h"

#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"
#include "inversion/peel_half_row.h"
#include "inversion/project_half_row.h"
#include "inversion/project_rows_batched.h"
#include "inversion/ring_table.h"

namespace korvind {

std::size_t solver_table_size(solver_kind solver, int n, geometry) {
  if (n <= 0) return 0;
  const std::size_t width = static_cast<std::size_t>(n);
  // For n = 100 the reference table takes 10000 doubles and the packed ring table 5200; the
  // geometry changes neither.
  return solver == solver_kind::reference ? width * width : ring_table_size(n);
}

void build_solver_table(solver_kind solver, double* table, int n, int part, int parts,
                        geometry g) {
  // The reference table is built whole, by the first part: it serves only
  // as the baseline of benchmarks.
  if (solver == solver_kind::reference) {
    if (part == 0) build_path_table(table, n, g);
  } else {
    build_ring_table(table, n, part, parts, g);
  }
}

std::size_t solver_scratch_size(solver_kind solver, int n) {
  if (n <= 0) return 0;
  return solver == solver_kind::reference ? static_cast<std::size_t>(n) : batch_scratch_size(n);
}

std::int64_t solve_halves(solver_kind solver, peel_options options, float* const* rows, int count,
                          int n, const double* table, double* scratch) {
  if (solver == solver_kind::fast)
    return invert_rows_batched(rows, count, n, table, scratch, options);
  std::int64_t zeroed = 0;
  // Rows run one after another, so a single scratch of n doubles serves them all: each peel
  // overwrites what the last one left.
  for (int r = 0; r < count; ++r) zeroed += peel_half_row(rows[r], n, table, scratch, options);
  return zeroed;
}

std::size_t solver_projection_scratch_size(solver_kind solver, int n) {
  if (n <= 0) return 0;
  return solver == solver_kind::reference ? static_cast<std::size_t>(n)
                                          : projection_scratch_size(n);
}

void project_halves(solver_kind solver, float* const* rows, int count, int n,
                    const double* table, double* scratch) {
  if (solver == solver_kind::fast) {
    project_rows_batched(rows, count, n, table, scratch);
    return;
  }
  for (int r = 0; r < count; ++r) project_half_row(rows[r], n, table, scratch);
}

}  // namespace korvind
