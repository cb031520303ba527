#ifndef KORVIND_BENCH_CEILING_VARIANTS_H
#define KORVIND_BENCH_CEILING_VARIANTS_H

namespace korvind {

// One instruction set's ceiling loop: rounds rounds of terms_per_round terms,
// the factors read each round from factors[0 .. lanes), which must be
// aligned to 64 bytes; returns the sum of the sums, so that none of them can
// be left out.
struct ceiling_variant {
  const char* isa;
  int terms_per_round;
  double (*loop)(long rounds, const volatile double* factors);
};

extern const ceiling_variant ceiling_generic;
#if KORVIND_X86
extern const ceiling_variant ceiling_avx2;
extern const ceiling_variant ceiling_avx512;
#endif

}  // namespace korvind

#endif
