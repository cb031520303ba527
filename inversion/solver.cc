#include "inversion/solver.h"

#include "inversion/invert_half_row.h"
#include "inversion/invert_half_row_linear.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"
#include "inversion/ring_table.h"

namespace korvind {

std::size_t solver_table_size(solver_kind solver, int n) {
  if (n <= 0) return 0;
  const std::size_t width = static_cast<std::size_t>(n);
  return solver == solver_kind::reference ? width * width : ring_table_size(n);
}

void build_solver_table(solver_kind solver, double* table, int n, int part, int parts) {
  // The reference table is built whole, by the first part: it serves only
  // as the baseline of benchmarks.
  if (solver == solver_kind::reference) {
    if (part == 0) build_path_table(table, n);
  } else {
    build_ring_table(table, n, part, parts);
  }
}

std::size_t solver_scratch_size(solver_kind solver, int n) {
  if (n <= 0) return 0;
  return solver == solver_kind::reference ? static_cast<std::size_t>(n) : batch_scratch_size(n);
}

void solve_halves(solver_kind solver, peel_kind peel, float* const* rows, int count, int n,
                  const double* table, double* scratch) {
  if (solver == solver_kind::reference) {
    const auto invert = peel == peel_kind::linear ? invert_half_row_linear : invert_half_row;
    for (int r = 0; r < count; ++r) invert(rows[r], n, table, scratch);
  } else {
    invert_rows_batched(rows, count, n, table, scratch, peel);
  }
}

}  // namespace korvind
