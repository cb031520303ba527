/*
 * Looks the batched variant up anew on each call and passes the arguments through unchanged; the
 * scratch size depends on the width alone.
 */
#include "inversion/project_rows_batched.h"

#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"

namespace korvind {

std::size_t projection_scratch_size(int n) { return projection_scratch_doubles(n); }

void project_rows_batched(float* const* rows, int count, int n, const double* table,
                          double* scratch) {
  chosen_batched_variant().project(rows, count, n, table, scratch);
}

}  // namespace korvind
