// Built with -mavx512f; only called where the CPU runs it.
#include "bench/ceiling_loop.h"
#include "bench/ceiling_variants.h"

namespace korvind {

namespace {
typedef double vec8 __attribute__((vector_size(64)));
}  // namespace

// 12 sums and 12 factors of 8 lanes take 24 of the 32 registers.
const ceiling_variant ceiling_avx512 = {"avx512", 12 * 8, ceiling_loop<vec8, 8, 12>};

}  // namespace korvind
