/*
 * Runs the noise kernels through a table of instruction-set variants. One atomic index, shared by
 * all callers, picks the row, and each entry point reads it once, so a call keeps its variant even
 * if the index changes meanwhile. Both propagate entry points use the same kernel function and
 * differ in which output pointer they leave null.
 */
#include "inversion/propagate_noise_rows.h"

#include "inversion/isa_dispatch.h"
#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"

namespace korvind {

namespace {

struct noise_variant {
  propagate_noise_fn propagate;
  solve_unit_columns_fn solve;
};

// Indexed by the selection, so the order must match isa_index; the assertion below checks only the
// count.
const noise_variant variants[] = {
    {propagate_noise_rows_generic, solve_unit_columns_generic},
#if KORVIND_X86
    {propagate_noise_rows_avx2, solve_unit_columns_avx2},
    {propagate_noise_rows_avx512, solve_unit_columns_avx512},
#endif
};
static_assert(sizeof(variants) / sizeof(variants[0]) == isa_count, "one entry per isa_index");

// Chosen on first use; an atomic so that concurrent first calls agree. Apart
// from the solve's, so that each can be forced alone.
isa_selection& selected() {
  static isa_selection index{widest_isa()};
  return index;
}

}  // namespace

std::size_t noise_scratch_size(int n) { return noise_scratch_doubles(n); }

void propagate_noise_rows(const double* const* variances, float* const* sigmas, int count,
                          int n, const double* table, double* scratch) {
  // Relaxed order is enough: the index publishes no other data, and the array is constant.
  variants[selected().load(std::memory_order_relaxed)].propagate(variances, sigmas, count, n,
                                                                 table, scratch, nullptr);
}

void propagate_variances_batched(const double* const* variances, double* const* sums, int count,
                                 int n, const double* table, double* scratch) {
  variants[selected().load(std::memory_order_relaxed)].propagate(variances, nullptr, count, n,
                                                                 table, scratch, sums);
}

// The returned pointer stays with the variant selected now; a later force_noise_isa does not
// change it.
solve_unit_columns_fn selected_unit_columns_solver() {
  return variants[selected().load(std::memory_order_relaxed)].solve;
}

const char* noise_isa_name() { return isa_name(selected().load()); }

bool force_noise_isa(const char* name) { return force_isa(selected(), name); }

}  // namespace korvind
