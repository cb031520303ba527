#include "inversion/propagate_noise_rows.h"

#include <atomic>
#include <cstring>

#include "inversion/noise_kernel.h"
#include "inversion/noise_variants.h"

namespace korvind {

namespace {

struct noise_variant {
  const char* name;
  propagate_noise_fn propagate;
  solve_unit_columns_fn solve;
};

enum noise_isa_index { isa_generic = 0, isa_avx2 = 1, isa_avx512 = 2 };

const noise_variant variants[] = {
    {"generic", propagate_noise_rows_generic, solve_unit_columns_generic},
#if KORVIND_X86
    {"avx2", propagate_noise_rows_avx2, solve_unit_columns_avx2},
    {"avx512", propagate_noise_rows_avx512, solve_unit_columns_avx512},
#endif
};

constexpr int variant_count = static_cast<int>(sizeof(variants) / sizeof(variants[0]));

bool machine_runs(int index) {
#if KORVIND_X86
  __builtin_cpu_init();
  if (index == isa_avx2) return __builtin_cpu_supports("avx2");
  if (index == isa_avx512) return __builtin_cpu_supports("avx512f");
#endif
  return index == isa_generic;
}

int widest_variant() {
  for (int i = variant_count - 1; i > 0; --i)
    if (machine_runs(i)) return i;
  return isa_generic;
}

// Chosen on first use; an atomic so that concurrent first calls agree.
std::atomic<int>& selected() {
  static std::atomic<int> index{widest_variant()};
  return index;
}

}  // namespace

std::size_t noise_scratch_size(int n) { return noise_scratch_doubles(n); }

void propagate_noise_rows(const double* const* variances, float* const* sigmas, int count,
                          int n, const double* table, double* scratch) {
  variants[selected().load(std::memory_order_relaxed)].propagate(variances, sigmas, count, n,
                                                                 table, scratch, nullptr);
}

void propagate_variances_batched(const double* const* variances, double* const* sums, int count,
                                 int n, const double* table, double* scratch) {
  variants[selected().load(std::memory_order_relaxed)].propagate(variances, nullptr, count, n,
                                                                 table, scratch, sums);
}

solve_unit_columns_fn selected_unit_columns_solver() {
  return variants[selected().load(std::memory_order_relaxed)].solve;
}

const char* noise_isa_name() { return variants[selected().load()].name; }

bool force_noise_isa(const char* name) {
  if (name == nullptr) return false;
  for (int i = 0; i < variant_count; ++i) {
    if (std::strcmp(variants[i].name, name) == 0) {
      if (!machine_runs(i)) return false;
      selected().store(i);
      return true;
    }
  }
  return false;
}

}  // namespace korvind
