#include "inversion/invert_rows_batched.h"

#include <atomic>
#include <cstring>

#include "inversion/batched_kernel.h"
#include "inversion/batched_variants.h"

namespace korvind {

namespace {

enum isa_index { isa_generic = 0, isa_avx2 = 1, isa_avx512 = 2 };

const batched_variant variants[] = {
    {"generic", invert_rows_batched_generic, project_rows_batched_generic},
#if KORVIND_X86
    {"avx2", invert_rows_batched_avx2, project_rows_batched_avx2},
    {"avx512", invert_rows_batched_avx512, project_rows_batched_avx512},
#endif
};

bool machine_runs(int index) {
#if KORVIND_X86
  __builtin_cpu_init();
  if (index == isa_avx2) return __builtin_cpu_supports("avx2");
  if (index == isa_avx512)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
  return index == isa_generic;
}

int widest_variant() {
  const int count = static_cast<int>(sizeof(variants) / sizeof(variants[0]));
  for (int i = count - 1; i > 0; --i)
    if (machine_runs(i)) return i;
  return isa_generic;
}

// Chosen on first use; an atomic so that concurrent first calls agree.
std::atomic<int>& selected() {
  static std::atomic<int> index{widest_variant()};
  return index;
}

}  // namespace

const batched_variant& chosen_batched_variant() {
  return variants[selected().load(std::memory_order_relaxed)];
}

std::size_t batch_scratch_size(int n) { return batch_scratch_doubles(n); }

std::int64_t invert_rows_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, peel_options options) {
  return chosen_batched_variant().invert(rows, count, n, table, scratch, nullptr, options.peel,
                                         options.smooth);
}

std::int64_t solve_rings_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, double* const* rings, peel_kind peel) {
  return chosen_batched_variant().invert(rows, count, n, table, scratch, rings, peel, true);
}

const char* batched_isa_name() { return variants[selected().load()].name; }

bool force_batched_isa(const char* name) {
  if (name == nullptr) return false;
  const int count = static_cast<int>(sizeof(variants) / sizeof(variants[0]));
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(variants[i].name, name) == 0) {
      if (!machine_runs(i)) return false;
      selected().store(i);
      return true;
    }
  }
  return false;
}

}  // namespace korvind
