#ifndef KORVIND_BENCH_CEILING_LOOP_H
#define KORVIND_BENCH_CEILING_LOOP_H

// The ceiling loop, compiled once per instruction set (ceiling_<isa>.cc) with
// vec a GCC vector type of that set's widest vector of doubles, or double.
// Each round multiplies `sums` distinct vectors by a vector of factors read
// anew from memory (one load), so the compiler can neither hoist nor fold the
// multiplies, and
// adds each product to its own sum: the sums are independent chains, enough
// of them to hide the add's latency, and together with the vectors they fit
// in the registers.

#include <cstddef>

namespace korvind {
namespace {

template <class vec, int lanes, int sums>
double ceiling_loop(long rounds, const volatile double* factors) {
  vec x[static_cast<std::size_t>(sums)], sum[static_cast<std::size_t>(sums)];
  for (int i = 0; i < sums; ++i) {
    for (int l = 0; l < lanes; ++l) {
      x[i][l] = 1.0 + (i * lanes + l) / 1024.0;
      sum[i][l] = 0.0;
    }
  }
  for (long r = 0; r < rounds; ++r) {
    const vec b = *reinterpret_cast<const volatile vec*>(factors);
#pragma GCC unroll 32
    for (int i = 0; i < sums; ++i) sum[i] = sum[i] + x[i] * b;
  }
  double total = 0.0;
  for (int i = 0; i < sums; ++i)
    for (int l = 0; l < lanes; ++l) total += sum[i][l];
  return total;
}

}  // namespace
}  // namespace korvind

#endif
