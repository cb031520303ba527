/*
 * Forwards each batched call to one instruction-set variant through a table of function pointers.
 * A single process-wide atomic index picks the table row; it starts at the widest variant the
 * machine runs, and forcing a variant replaces it for later calls.
 */
#include "inversion/invert_rows_batched.h"

#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"
#include "inversion/isa_dispatch.h"

namespace korvind {

namespace {

// Order must follow isa_index, since the selection indexes this table directly.
const batched_variant variants[] = {
    {invert_rows_batched_generic, project_rows_batched_generic},
#if KORVIND_X86
    {invert_rows_batched_avx2, project_rows_batched_avx2},
    {invert_rows_batched_avx512, project_rows_batched_avx512},
#endif
};
static_assert(sizeof(variants) / sizeof(variants[0]) == isa_count, "one entry per isa_index");

// Chosen on first use; an atomic so that concurrent first calls agree.
isa_selection& selected() {
  static isa_selection index{widest_isa()};
  return index;
}

}  // namespace

const batched_variant& chosen_batched_variant() {
  // Relaxed is enough because the index publishes no other data: the table is constant.
  return variants[selected().load(std::memory_order_relaxed)];
}

std::size_t batch_scratch_size(int n) { return batch_scratch_doubles(n); }

std::int64_t invert_rows_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, peel_options options) {
  // The nullptr rings argument makes the variant write its results over the rows.
  return chosen_batched_variant().invert(rows, count, n, table, scratch, nullptr, options.peel,
                                         options.smooth);
}

std::int64_t solve_rings_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, double* const* rings, peel_kind peel) {
  // With rings given, the values are taken before smoothing, so the true passed for smooth does
  // not alter them.
  return chosen_batched_variant().invert(rows, count, n, table, scratch, rings, peel, true);
}

const char* batched_isa_name() { return isa_name(selected().load()); }

bool force_batched_isa(const char* name) { return force_isa(selected(), name); }

}  // namespace korvind
