// Baseline code: the vectors are the baseline instruction set's pairs.
#include "bench/ceiling_loop.h"
#include "bench/ceiling_variants.h"

namespace korvind {

namespace {
typedef double vec2 __attribute__((vector_size(16)));
}  // namespace

const ceiling_variant ceiling_generic = {"generic", 6 * 2, ceiling_loop<vec2, 2, 6>};

}  // namespace korvind
