/*
 * Sends each call either to the plain row-by-row solve or to the batched one. Each has its own
 * table builder, so the sizes, the table and the inversion must all be asked for with the same
 * engine and the same n.
 */
#include "app/half_engine.h"

#include "inversion/invert_half_row.h"
#include "inversion/invert_rows_batched.h"
#include "inversion/path_table.h"

namespace korvind {

std::size_t half_table_size(half_engine engine, int n) {
  const std::size_t width = static_cast<std::size_t>(n);
  // Widened before multiplying: n = 50000 gives 2500000000 entries, more than a 32-bit int holds.
  return engine == half_engine::reference ? width * width : ring_table_size(n);
}

void build_half_table(half_engine engine, double* table, int n) {
  if (engine == half_engine::reference)
    build_path_table(table, n);
  else
    build_ring_table(table, n);
}

std::size_t half_scratch_size(half_engine engine, int n) {
  return engine == half_engine::reference ? 0 : batch_scratch_size(n);
}

void invert_halves(half_engine engine, float* const* rows, int count, int n, const double* table,
                   double* scratch) {
  if (engine == half_engine::reference) {
    for (int r = 0; r < count; ++r) invert_half_row(rows[r], n, table);
  } else {
    invert_rows_batched(rows, count, n, table, scratch);
  }
}

}  // namespace korvind
