#ifndef KORVIND_INVERSION_BATCHED_VARIANTS_H
#define KORVIND_INVERSION_BATCHED_VARIANTS_H

// One entry per instruction-set variant of invert_rows_batched and of
// project_rows_batched. An invert entry has the contract of
// invert_rows_batched (with the options as peel and smooth) when rings is
// nullptr; otherwise it leaves the rows alone and writes row r's n ring
// values (before smoothing, clipped or not as peel says) to rings[r]. Either
// way it returns how many rings the clipped peel set to 0. A project entry
// has the contract of project_rows_batched. The AVX variants exist only where
// the build made them (KORVIND_X86, set by CMake for x86 targets) and may only
// be called where the CPU runs them; invert_rows_batched.cc picks among them
// (isa_dispatch.h).
//
// The options come as plain values: a variant's file is built for its
// instruction set, and an inline function of a shared header compiled there
// could be the copy the linker keeps for every caller.

#include <cstdint>

#include "inversion/peel_kind.h"

namespace korvind {

std::int64_t invert_rows_batched_generic(float* const* rows, int count, int n,
                                         const double* table, double* scratch,
                                         double* const* rings, peel_kind peel, bool smooth);
void project_rows_batched_generic(float* const* rows, int count, int n, const double* table,
                                  double* scratch);

#if KORVIND_X86
std::int64_t invert_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                                      double* scratch, double* const* rings, peel_kind peel,
                                      bool smooth);
void project_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                               double* scratch);
std::int64_t invert_rows_batched_avx512(float* const* rows, int count, int n,
                                        const double* table, double* scratch,
                                        double* const* rings, peel_kind peel, bool smooth);
void project_rows_batched_avx512(float* const* rows, int count, int n, const double* table,
                                 double* scratch);
#endif

// One variant's entries.
struct batched_variant {
  std::int64_t (*invert)(float* const*, int, int, const double*, double*, double* const*,
                         peel_kind, bool);
  void (*project)(float* const*, int, int, const double*, double*);
};

// The variant that invert_rows_batched and project_rows_batched use now.
const batched_variant& chosen_batched_variant();

// invert_rows_batched with the rings argument above, on the variant chosen
// now. For tests, which can then compare every double the solve produces.
// Returns how many rings the clipped peel set to 0.
std::int64_t solve_rings_batched(float* const* rows, int count, int n, const double* table,
                                 double* scratch, double* const* rings, peel_kind peel);

}  // namespace korvind

#endif
