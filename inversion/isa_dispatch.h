#ifndef KORVIND_INVERSION_ISA_DISPATCH_H
#define KORVIND_INVERSION_ISA_DISPATCH_H

// The instruction-set variants every lane-batched kernel is built in, and the
// run-time choice among them. A kernel's dispatcher keeps a table of its
// entries indexed by isa_index and a selection of its own, so that a test can
// force one kernel's variant and leave another's as it is.

#include <atomic>

namespace korvind {

// Narrowest first. The AVX variants exist only where the build made them
// (KORVIND_X86, set by CMake for x86 targets), each from files built with
// the flags that machine_runs_isa checks for (inversion/CMakeLists.txt).
enum isa_index : int { isa_generic = 0, isa_avx2 = 1, isa_avx512 = 2 };
#if KORVIND_X86
constexpr int isa_count = 3;
#else
constexpr int isa_count = 1;
#endif

// "generic", "avx2" or "avx512", for 0 <= index < isa_count.
const char* isa_name(int index);

// Whether this machine runs variant index, 0 <= index < isa_count.
bool machine_runs_isa(int index);

// The widest variant this machine runs.
int widest_isa();

// The variant one kernel uses now: an isa_index.
using isa_selection = std::atomic<int>;

// Makes selection the variant called name from now on. Returns false,
// changing nothing, if the name is unknown (nullptr included) or this
// machine cannot run it.
bool force_isa(isa_selection& selection, const char* name);

}  // namespace korvind

#endif
