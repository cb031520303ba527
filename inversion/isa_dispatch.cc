/*
 * Maps variant names to indexes and tests the CPU for each, so a selection only ever receives a
 * variant that this machine runs.
 */
#include "inversion/isa_dispatch.h"

#include <cstring>

namespace korvind {

const char* isa_name(int index) {
  static const char* const names[] = {"generic", "avx2", "avx512"};
  return names[index];
}

bool machine_runs_isa(int index) {
#if KORVIND_X86
  __builtin_cpu_init();
  if (index == isa_avx2) return __builtin_cpu_supports("avx2");
  if (index == isa_avx512)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
  // Without KORVIND_X86 this is the whole test, so only index 0 passes.
  return index == isa_generic;
}

int widest_isa() {
  // Stops above 0 because generic needs no test.
  for (int i = isa_count - 1; i > 0; --i)
    if (machine_runs_isa(i)) return i;
  return isa_generic;
}

bool force_isa(isa_selection& selection, const char* name) {
  if (name == nullptr) return false;
  for (int i = 0; i < isa_count; ++i) {
    if (std::strcmp(isa_name(i), name) == 0) {
      // Tested before the store, so a refused name leaves the selection unchanged.
      if (!machine_runs_isa(i)) return false;
      selection.store(i);
      return true;
    }
  }
  return false;
}

}  // namespace korvind
