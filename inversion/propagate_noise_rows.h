#ifndef KORVIND_INVERSION_PROPAGATE_NOISE_ROWS_H
#define KORVIND_INVERSION_PROPAGATE_NOISE_ROWS_H

#include <cstddef>

namespace korvind {

// Doubles of scratch that propagate_noise_rows needs for width n, enough for
// every instruction-set variant (0 when n <= 0), about 32 * n. Any
// alignment works.
std::size_t noise_scratch_size(int n);

// The fast propagation: for each r < count, sigmas[r][0 .. n) receives
// exactly the bytes that propagate_noise_half_row(variances[r], sigmas[r],
// n, table) would write. variances[r] points at n doubles and sigmas[r] at n
// floats of the caller (neither aligned, and the two may not overlap); table
// comes from build_noise_table(n); scratch holds noise_scratch_size(n)
// doubles of the calling thread. Any count >= 0; rows go 32 at a time, one
// per vector lane. Never allocates and never reports, so any number of
// threads may call it at once, each with its own scratch.
void propagate_noise_rows(const double* const* variances, float* const* sigmas, int count,
                          int n, const double* table, double* scratch);

// Name of the instruction-set variant that propagate_noise_rows and
// build_noise_table use now: "avx512", "avx2" or "generic". The widest one
// this machine runs is chosen at start-up; all of them give the same bytes.
const char* noise_isa_name();

// Makes the noise kernels use the named variant from now on; calls already
// running finish with the one they started with. Returns false, changing
// nothing, if the name is unknown or this machine cannot run it. Meant for
// tests and benchmarks.
bool force_noise_isa(const char* name);

}  // namespace korvind

#endif
