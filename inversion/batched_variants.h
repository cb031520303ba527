#ifndef KORVIND_INVERSION_BATCHED_VARIANTS_H
#define KORVIND_INVERSION_BATCHED_VARIANTS_H

// One entry per instruction-set variant of invert_rows_batched. Each has the
// contract of invert_rows_batched when rings is nullptr; otherwise it leaves
// the rows alone and writes row r's n ring values (before smoothing, clipped
// or not as peel says) to rings[r]. The AVX variants exist only where the build made them
// (KORVIND_X86, set by CMake for x86 targets) and may only be called where the
// CPU runs them; invert_rows_batched.cc picks among them.

#include "inversion/peel_kind.h"

namespace korvind {

void invert_rows_batched_generic(float* const* rows, int count, int n, const double* table,
                                 double* scratch, double* const* rings, peel_kind peel);

#if KORVIND_X86
void invert_rows_batched_avx2(float* const* rows, int count, int n, const double* table,
                              double* scratch, double* const* rings, peel_kind peel);
void invert_rows_batched_avx512(float* const* rows, int count, int n, const double* table,
                                double* scratch, double* const* rings, peel_kind peel);
#endif

// invert_rows_batched with the rings argument above, on the variant chosen
// now. For tests, which can then compare every double the solve produces.
void solve_rings_batched(float* const* rows, int count, int n, const double* table,
                         double* scratch, double* const* rings, peel_kind peel);

}  // namespace korvind

#endif
