// Built with -mavx2; only called where the CPU runs it.
#include "bench/ceiling_loop.h"
#include "bench/ceiling_variants.h"

namespace korvind {

namespace {
typedef double vec4 __attribute__((vector_size(32)));
}  // namespace

// 6 sums and 6 factors of 4 lanes take 12 of the 16 registers.
const ceiling_variant ceiling_avx2 = {"avx2", 6 * 4, ceiling_loop<vec4, 4, 6>};

}  // namespace korvind
