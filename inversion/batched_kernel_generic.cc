// The lane-batched solve and projection on any machine.
#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"
#include "inversion/simd_generic.h"

namespace korvind {

// Stands outside any KORVIND_X86 guard because slot 0 of the dispatch table needs it in every
// build.
std::int64_t invert_rows_batched_generic(float* const* rows, int count, int n,
                                         const double* table, double* scratch,
                                         double* const* rings, peel_kind peel, bool smooth) {
  // The same 4 and 32 as the AVX-512 entry, so only the operations struct differs between the two.
  return invert_rows_peel<generic_ops, 4, 32>(peel, smooth, rows, count, n, table, scratch,
                                              rings);
}

void project_rows_batched_generic(float* const* rows, int count, int n, const double* table,
                                  double* scratch) {
  project_rows<generic_ops, 4, 32>(rows, count, n, table, scratch);
}

}  // namespace korvind
